// Preloaded into a dynamically linked program, stops it at the moment it
// switches a terminal's line editing off: the first tcsetattr() that turns
// ICANON off raises SIGTSTP just before it takes effect, as a Ctrl+Z sent by
// another process at that moment would.

#include <csignal>
#include <dlfcn.h>
#include <termios.h>

extern "C" int tcsetattr(int fd, int when, const termios* mode) {
    static const auto next =
        reinterpret_cast<int (*)(int, int, const termios*)>(dlsym(RTLD_NEXT, "tcsetattr"));
    static bool stopped = false;
    if (!stopped && (mode->c_lflag & ICANON) == 0) {
        stopped = true;
        static_cast<void>(std::raise(SIGTSTP));
    }
    return next(fd, when, mode);
}
