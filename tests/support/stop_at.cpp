// Preloaded into a dynamically linked program, stops it at one chosen point, as
// a signal sent by another process at that moment would: YCALC_STOP_AT names a
// call, the how-manieth call of it and the signal raised just before that call
// takes effect ("tcsetattr 1 20" stops at the first tcsetattr with SIGTSTP), or
// just after it with a fourth word, "after".
// The calls are those around the terminal's mode: tcgetpgrp, tcgetattr and
// tcsetattr.

#include <cerrno>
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

// Whether this is the chosen call: then the signal is raised before it, or
// after it where after is true.
struct Point {
    bool chosen;
    int signal_number;
    bool after;
};

Point at(const char* call) {
    static int calls_seen = 0;
    static bool done = false;
    char chosen[32] = {};
    char when[8] = {};
    int nth = 0;
    int signal_number = 0;
    const char* point = std::getenv("YCALC_STOP_AT");
    if (done || point == nullptr ||
        std::sscanf(point, "%31s %d %d %7s", chosen, &nth, &signal_number, when) < 3 ||
        std::strcmp(chosen, call) != 0 || ++calls_seen != nth) {
        return {false, 0, false};
    }
    done = true;
    return {true, signal_number, std::strcmp(when, "after") == 0};
}

// Calls through to the next definition, with the chosen signal raised around it.
template <typename Function, typename... Arguments>
auto call(const char* name, Arguments... arguments) {
    const Point point = at(name);
    if (point.chosen && !point.after) {
        static_cast<void>(std::raise(point.signal_number));
    }
    const auto result = next<Function>(name)(arguments...);
    if (point.chosen && point.after) {
        const int saved_errno = errno;
        static_cast<void>(std::raise(point.signal_number));
        errno = saved_errno;
    }
    return result;
}

}  // namespace

extern "C" pid_t tcgetpgrp(int fd) { return call<pid_t (*)(int)>("tcgetpgrp", fd); }

extern "C" int tcgetattr(int fd, termios* mode) {
    return call<int (*)(int, termios*)>("tcgetattr", fd, mode);
}

extern "C" int tcsetattr(int fd, int when, const termios* mode) {
    return call<int (*)(int, int, const termios*)>("tcsetattr", fd, when, mode);
}
