// Preloaded into a dynamically linked program, stops it at one chosen point, as
// a signal sent by another process at that moment would: YCALC_STOP_AT names a
// call, the how-manieth call of it and the signal raised just before that call
// takes effect ("tcsetattr 1 20" stops at the first tcsetattr with SIGTSTP).
// The calls are those around the terminal's mode: tcgetpgrp, tcgetattr and
// tcsetattr.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Raises the chosen signal when this is the chosen call.
void stop_if_chosen(const char* call) {
    static int calls_seen = 0;
    static bool done = false;
    char chosen[32] = {};
    int nth = 0;
    int signal_number = 0;
    const char* point = std::getenv("YCALC_STOP_AT");
    if (done || point == nullptr ||
        std::sscanf(point, "%31s %d %d", chosen, &nth, &signal_number) != 3 ||
        std::strcmp(chosen, call) != 0) {
        return;
    }
    if (++calls_seen == nth) {
        done = true;
        static_cast<void>(std::raise(signal_number));
    }
}

}  // namespace

extern "C" pid_t tcgetpgrp(int fd) {
    stop_if_chosen("tcgetpgrp");
    return next<pid_t (*)(int)>("tcgetpgrp")(fd);
}

extern "C" int tcgetattr(int fd, termios* mode) {
    stop_if_chosen("tcgetattr");
    return next<int (*)(int, termios*)>("tcgetattr")(fd, mode);
}

extern "C" int tcsetattr(int fd, int when, const termios* mode) {
    stop_if_chosen("tcsetattr");
    return next<int (*)(int, int, const termios*)>("tcsetattr")(fd, when, mode);
}
