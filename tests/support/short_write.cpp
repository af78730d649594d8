// Preloaded into a dynamically linked program, makes a terminal take only part
// of one write, as write() may when the terminal's buffer is nearly full:
// YCALC_SHORT_WRITE names the how-manieth write to a terminal and how many of
// its bytes the terminal takes ("1 3": the first write, three bytes). -1 bytes:
// that write fails with EAGAIN, as a write that does not block does while
// another process is writing to the terminal.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    static const auto next =
        reinterpret_cast<ssize_t (*)(int, const void*, std::size_t)>(dlsym(RTLD_NEXT, "write"));
    static int terminal_writes = 0;
    pid_t foreground = 0;
    const char* short_write = std::getenv("YCALC_SHORT_WRITE");
    if (short_write == nullptr || ioctl(fd, TIOCGPGRP, &foreground) != 0) {
        return next(fd, data, size);
    }
    char* rest = nullptr;
    const long nth = std::strtol(short_write, &rest, 10);
    const long taken = std::strtol(rest, nullptr, 10);
    if (++terminal_writes == nth && taken < 0) {
        errno = EAGAIN;
        return -1;
    }
    if (terminal_writes == nth && static_cast<std::size_t>(taken) < size) {
        size = static_cast<std::size_t>(taken);
    }
    return next(fd, data, size);
}
