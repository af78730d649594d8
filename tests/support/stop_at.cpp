// Preloaded into a dynamically linked program, stops it at one chosen point, as
// a signal sent by another process at that moment would: YCALC_STOP_AT names a
// call, the how-manieth call of it and the signal raised just before that call
// takes effect ("tcsetattr 1 20" stops at the first tcsetattr with SIGTSTP), or
// just after it with a fourth word, "after". With "shell" instead, the shell
// takes the terminal first, as an interactive shell does when Ctrl+Z stops the
// job's other processes at once: the terminal goes to the parent's process
// group, in a mode of the shell's that stops background writers (stty tostop),
// or with "notostop" one that lets them write; with "after" too, once the call
// has returned.
// With "continued", a SIGCONT is raised after the signal, before the call, as a
// stop and a continue from another process leave it: SIGSTOP stops at once,
// and leaves the SIGCONT, pending where it is blocked. Signal 0 raises nothing.
// The calls are those around the terminal's mode and what is written to it,
// tcgetpgrp, tcgetattr, tcsetattr and write, kill, by which the program stops
// itself, and sigaction, counting only the calls that set SIGCONT's action (the
// wait's handler, the stop handler's counter and back). Once the point has come, the file
// YCALC_STOP_AT_FIRED names is created, so that a test can tell that it did.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Whether this is the chosen call: then the signal is raised before it, or
// after it where after is true, and whether the shell takes the terminal.
struct Point {
    bool chosen;
    int signal_number;
    bool after;
    bool shell;
    bool tostop;
    bool continued;
};

// YCALC_STOP_AT's words: the call, the how-manieth, the signal and "after" or
// "shell".
Point at(const char* call) {
    static int calls_seen = 0;
    static bool done = false;
    const char* point = std::getenv("YCALC_STOP_AT");
    if (done || point == nullptr) {
        return {false, 0, false, false, false, false};
    }
    const std::size_t name_length = std::strcspn(point, " ");
    char* rest = nullptr;
    const long nth = std::strtol(point + name_length, &rest, 10);
    const long signal_number = std::strtol(rest, &rest, 10);
    if (std::strlen(call) != name_length || std::strncmp(point, call, name_length) != 0 ||
        ++calls_seen != nth) {
        return {false, 0, false, false, false, false};
    }
    done = true;
    if (const char* fired = std::getenv("YCALC_STOP_AT_FIRED")) {
        close(open(fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    return {true,
            static_cast<int>(signal_number),
            std::strstr(rest, "after") != nullptr,
            std::strstr(rest, "shell") != nullptr,
            std::strstr(rest, "notostop") == nullptr,
            std::strstr(rest, "continued") != nullptr};
}

// The terminal to the parent's process group, in a mode of its own: one local
// flag that the wait leaves alone (ECHOK) the other way, and TOSTOP as asked.
// Called in the terminal's foreground.
void shell_takes_the_terminal(bool tostop) {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (next<int (*)(int, termios*)>("tcgetattr")(tty, &mode) == 0) {
        mode.c_lflag ^= ECHOK;
        constexpr auto stop_writers = static_cast<tcflag_t>(TOSTOP);
        mode.c_lflag = tostop ? mode.c_lflag | stop_writers : mode.c_lflag & ~stop_writers;
        next<int (*)(int, int, const termios*)>("tcsetattr")(tty, TCSANOW, &mode);
    }
    tcsetpgrp(tty, getpgid(getppid()));
    close(tty);
}

// Calls through to the next definition, with the chosen signal raised around it.
template <typename Function, typename... Arguments>
auto call(const char* name, Arguments... arguments) {
    const Point point = at(name);
    if (point.chosen && point.shell && !point.after) {
        shell_takes_the_terminal(point.tostop);
    }
    if (point.chosen && !point.after) {
        static_cast<void>(std::raise(point.signal_number));
        if (point.continued) {
            static_cast<void>(std::raise(SIGCONT));
        }
    }
    const auto result = next<Function>(name)(arguments...);
    if (point.chosen && point.after) {
        const int saved_errno = errno;
        if (point.shell) {
            shell_takes_the_terminal(point.tostop);
        }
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

extern "C" int kill(pid_t process, int signal_number) {
    return call<int (*)(pid_t, int)>("kill", process, signal_number);
}

extern "C" int sigaction(int signal_number, const struct sigaction* action,
                         struct sigaction* previous) {
    using Sigaction = int (*)(int, const struct sigaction*, struct sigaction*);
    if (signal_number != SIGCONT || action == nullptr) {
        return next<Sigaction>("sigaction")(signal_number, action, previous);
    }
    return call<Sigaction>("sigaction", signal_number, action, previous);
}

// Only writes to a terminal count: the program's standard output may be a file
// or a pipe.
extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    using Write = ssize_t (*)(int, const void*, std::size_t);
    pid_t foreground = 0;
    if (ioctl(fd, TIOCGPGRP, &foreground) != 0) {
        return next<Write>("write")(fd, data, size);
    }
    return call<Write>("write", fd, data, size);
}
