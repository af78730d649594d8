// Preloaded into a dynamically linked program, makes every terminal busy with
// another process's output, as a writer that waits for room in it (yes, a
// build's output) keeps it: a write to a terminal that does not wait (the
// descriptor is non-blocking) fails with EAGAIN, while one that waits takes
// its turn and goes through. With YCALC_BUSY_TERMINAL_STALLS set, the terminal
// takes no output either once it has been refused (it stopped just after a
// look showed room): a write that waits then waits until a signal cuts it
// short (EINTR).

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    static const auto next =
        reinterpret_cast<ssize_t (*)(int, const void*, std::size_t)>(dlsym(RTLD_NEXT, "write"));
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0 && isatty(fd) != 0) {
        errno = EAGAIN;
        return -1;
    }
    if (flags >= 0 && isatty(fd) != 0 && std::getenv("YCALC_BUSY_TERMINAL_STALLS") != nullptr) {
        pause();
        errno = EINTR;
        return -1;
    }
    return next(fd, data, size);
}
