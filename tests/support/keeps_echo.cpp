// Preloaded into a dynamically linked program, makes a terminal's driver take
// only part of a change and report success all the same, as tcsetattr() may:
// ECHO stays on when a change asks for it off; with YCALC_KEEPS_ECHO_OFF set,
// ECHO stays off when a change asks for it on, and so the mode cannot be put
// back.

#include <cstdlib>
#include <dlfcn.h>
#include <termios.h>

extern "C" int tcsetattr(int fd, int when, const termios* mode) {
    static const auto next =
        reinterpret_cast<int (*)(int, int, const termios*)>(dlsym(RTLD_NEXT, "tcsetattr"));
    termios taken = *mode;
    if (std::getenv("YCALC_KEEPS_ECHO_OFF") != nullptr) {
        taken.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    } else {
        taken.c_lflag |= ECHO;
    }
    return next(fd, when, &taken);
}
