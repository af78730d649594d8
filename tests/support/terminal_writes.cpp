// Preloaded into a dynamically linked program, appends every byte that it
// writes to a terminal to the file YCALC_TERMINAL_WRITES names: what reached a
// terminal whose screen shows no escape sequence (the Linux console's).

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    static const auto next =
        reinterpret_cast<ssize_t (*)(int, const void*, std::size_t)>(dlsym(RTLD_NEXT, "write"));
    const ssize_t result = next(fd, data, size);
    const int call_errno = errno;
    const char* log = std::getenv("YCALC_TERMINAL_WRITES");
    if (result > 0 && log != nullptr && isatty(fd) != 0) {
        const int file = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (file >= 0) {
            static_cast<void>(next(file, data, static_cast<std::size_t>(result)));
            close(file);
        }
    }
    errno = call_errno;
    return result;
}
