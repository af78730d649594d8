// Preloaded into a dynamically linked program, lets another reader of the
// terminal take one byte: YCALC_STOLEN_READ names the how-manieth byte read
// from a terminal, which is dropped, and that read fails with EAGAIN, as a read
// that does not block does when select saw a byte that another process read
// first.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

extern "C" ssize_t read(int fd, void* buffer, std::size_t size) {
    static const auto next =
        reinterpret_cast<ssize_t (*)(int, void*, std::size_t)>(dlsym(RTLD_NEXT, "read"));
    static int terminal_bytes = 0;
    const ssize_t n = next(fd, buffer, size);
    const char* stolen = std::getenv("YCALC_STOLEN_READ");
    if (n == 1 && stolen != nullptr && isatty(fd) != 0 &&
        ++terminal_bytes == std::strtol(stolen, nullptr, 10)) {
        errno = EAGAIN;
        return -1;
    }
    return n;
}
