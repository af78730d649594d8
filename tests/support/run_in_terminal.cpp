// Runs a command with a fresh pseudo-terminal as its controlling terminal and its
// standard streams, copies what it writes there to standard output, and exits
// with the command's status. Wine gives a program a console only when it runs
// on a terminal; this gives it one wherever the tests run, with or without a
// standard input of their own.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: run_in_terminal COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    const char* name = terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0
                           ? ptsname(terminal)
                           : nullptr;
    // Open here too until the command has it, so that the terminal's other side
    // reads its end only once the command and all it started have let go.
    const int held = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (held < 0) {
        std::perror("a pseudo-terminal");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        // In a session of its own, the terminal becomes its controlling one: on
        // opening it (System V, Linux) or by TIOCSCTTY (the BSDs, macOS).
        setsid();
        const int own = open(name, O_RDWR);
#ifdef TIOCSCTTY
        ioctl(own, TIOCSCTTY, 0);
#endif
        if (own < 0 || dup2(own, 0) != 0 || dup2(own, 1) != 1 || dup2(own, 2) != 2) {
            _exit(126);
        }
        for (const int fd : {own, held, terminal}) {
            if (fd > 2) {
                close(fd);  // those at 0 to 2 are the terminal's now
            }
        }
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    close(held);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO once the command and all it started have let go
        }
        std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
