// Preloaded into a dynamically linked program, records every tcsetattr that
// takes effect on a terminal whose foreground was another process group's as it
// was called (the driver refuses a background change only where SIGTTOU is
// neither ignored nor blocked): one line each,
// appended to the file YCALC_PROBE_LOG names. Such a change would set the mode
// of the job at the terminal, not the program's own.

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

extern "C" int tcsetattr(int fd, int when, const termios* mode) {
    static const auto next =
        reinterpret_cast<int (*)(int, int, const termios*)>(dlsym(RTLD_NEXT, "tcsetattr"));
    // Asked of the driver itself: tcgetpgrp may be another preloaded library's.
    pid_t foreground = 0;
    ioctl(fd, TIOCGPGRP, &foreground);
    const char* log = std::getenv("YCALC_PROBE_LOG");
    const int result = next(fd, when, mode);
    const int call_errno = errno;
    if (result == 0 && foreground > 0 && foreground != getpgrp() && log != nullptr) {
        const int file = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        constexpr char line[] = "tcsetattr in the background\n";
        if (file >= 0) {
            static_cast<void>(write(file, line, sizeof line - 1));
            close(file);
        }
    }
    errno = call_errno;
    return result;
}
