// Preloaded into a dynamically linked program, makes this system's terminals
// behave as macOS's do in two ways that its manual pages and driver document:
// - poll() does not support devices: for a terminal it answers at once with
//   POLLNVAL;
// - when tcsetattr() switches ICANON back on, the driver sets PENDIN in the
//   local flags, and tcgetattr() reports it until the next read;
// - with YCALC_CTRL_O_IN_THE_SWITCH set, a Ctrl+O (VDISCARD) typed as the
//   input modes go off: the driver toggles FLUSHO, which tcgetattr() reports
//   from the first tcsetattr() that switches IEXTEN off on.

#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int tracked = 1024;
bool pending_input[tracked];
bool discarding_output[tracked];

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool tracked_terminal(int fd) { return fd >= 0 && fd < tracked && isatty(fd) != 0; }

}  // namespace

extern "C" {

int poll(pollfd* fds, nfds_t count, int timeout) {
    int refused = 0;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd >= 0 && isatty(fds[i].fd) != 0) {
            fds[i].revents = POLLNVAL;
            ++refused;
        }
    }
    if (refused > 0) {
        return refused;
    }
    static const auto next = real<int (*)(pollfd*, nfds_t, int)>("poll");
    return next(fds, count, timeout);
}

int tcgetattr(int fd, termios* mode) {
    static const auto next = real<int (*)(int, termios*)>("tcgetattr");
    const int result = next(fd, mode);
    if (result == 0 && tracked_terminal(fd) && pending_input[fd]) {
        mode->c_lflag |= PENDIN;
    }
    if (result == 0 && tracked_terminal(fd) && discarding_output[fd]) {
        mode->c_lflag |= FLUSHO;
    }
    return result;
}

int tcsetattr(int fd, int when, const termios* mode) {
    static const auto get = real<int (*)(int, termios*)>("tcgetattr");
    static const auto next = real<int (*)(int, int, const termios*)>("tcsetattr");
    termios before{};
    const bool known = get(fd, &before) == 0;
    const int result = next(fd, when, mode);
    if (result == 0 && known && tracked_terminal(fd) && (before.c_lflag & ICANON) == 0 &&
        (mode->c_lflag & ICANON) != 0) {
        pending_input[fd] = true;
    }
    if (result == 0 && known && tracked_terminal(fd) && (before.c_lflag & IEXTEN) != 0 &&
        (mode->c_lflag & IEXTEN) == 0 && std::getenv("YCALC_CTRL_O_IN_THE_SWITCH") != nullptr) {
        discarding_output[fd] = true;
    }
    return result;
}

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    if (tracked_terminal(fd)) {
        pending_input[fd] = false;
    }
    return next(fd, buffer, size);
}

}  // extern "C"
