/* The yardstick for a whole run: the same texts, one scanf, one printf of y, and
   the same failed look for a terminal, in plain C. */
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    float x = NAN;
    fputs("\n\x82\xA2\xA5\xA4\xA8\xE2\xA5 \xE5:         ( x > 0.8  \x88  x <= 4.5) -> ", stdout);
    fflush(stdout);
    if (scanf("%f", &x) == 1 && x > 0.8 && x <= 4.5F) {
        printf(" y = %g", (double)(float)(2.0 * sqrt(9.0 - 2.0 * x) - 3.0 / sqrt(5.0 * x - 4.0)));
    } else {
        fputs("\n \x8D\xA5\xA2\xA5\xE0\xAD\xEB\xA9 \xA2\xA2\xAE\xA4", stdout);
    }
    fputs("  \xA4\xAB\xEF \xA2\xEB\xE5\xAE\xA4\xA0 - \xA6\xAC\xA8 \xAA\xAB\xA0\xA2\xA8\xE8\xE3 \n",
          stdout);
    fflush(stdout);
    int fd = open("/dev/tty", O_RDWR);
    if (fd < 0) {
        return -1;
    }
    unsigned char key = 0;
    ssize_t n = read(fd, &key, 1);
    close(fd);
    return n == 1 ? key : -1;
}
