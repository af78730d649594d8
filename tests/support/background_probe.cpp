// Preloaded into a dynamically linked program, records every tcsetattr that
// takes effect, and every write that reaches a terminal, while the terminal's
// foreground was another process group's as it was called (the driver refuses
// a background change only where SIGTTOU is neither ignored nor blocked, and a
// background write only under TOSTOP): one line each, appended to the file
// YCALC_PROBE_LOG names, a write with the bytes it wrote. Such a change would
// set the mode of the job at the terminal, not the program's own, and such a
// write would land in its screen.
// As it is loaded it creates a file named as the log with ".loaded" added, so
// that an empty log can be told from a probe that never ran.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's foreground process group, asked of the driver itself
// (tcgetpgrp may be another preloaded library's); 0 for a descriptor that is
// no terminal.
pid_t foreground_of(int fd) {
    pid_t foreground = 0;
    return ioctl(fd, TIOCGPGRP, &foreground) == 0 ? foreground : 0;
}

// The bytes written, ESC as \e and other control bytes in hexadecimal.
std::string shown(const void* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<const unsigned char*>(data)[i];
        if (byte == 0x1b) {
            text += "\\e";
        } else if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
            constexpr char digits[] = "0123456789abcdef";
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0xf];
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

// Logs what, with the bytes written where there are any, only as it happened in
// the background: the line is built only then.
void log_if_background(pid_t foreground, bool took_effect, const char* what,
                       const void* data = nullptr, std::size_t size = 0) {
    const char* log = std::getenv("YCALC_PROBE_LOG");
    if (!took_effect || foreground <= 0 || foreground == getpgrp() || log == nullptr) {
        return;
    }
    static const auto write_to =
        reinterpret_cast<ssize_t (*)(int, const void*, std::size_t)>(dlsym(RTLD_NEXT, "write"));
    const std::string line =
        std::string(what) + (data != nullptr ? ": " + shown(data, size) : "") + "\n";
    const int file = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) {
        static_cast<void>(write_to(file, line.data(), line.size()));
        close(file);
    }
}

// Says that the probe was loaded.
__attribute__((constructor)) void mark_loaded() {
    if (const char* log = std::getenv("YCALC_PROBE_LOG")) {
        const int file =
            open((std::string(log) + ".loaded").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file >= 0) {
            close(file);
        }
    }
}

}  // namespace

extern "C" int tcsetattr(int fd, int when, const termios* mode) {
    static const auto next =
        reinterpret_cast<int (*)(int, int, const termios*)>(dlsym(RTLD_NEXT, "tcsetattr"));
    const pid_t foreground = foreground_of(fd);
    const int result = next(fd, when, mode);
    const int call_errno = errno;
    log_if_background(foreground, result == 0, "tcsetattr in the background");
    errno = call_errno;
    return result;
}

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    static const auto next =
        reinterpret_cast<ssize_t (*)(int, const void*, std::size_t)>(dlsym(RTLD_NEXT, "write"));
    const pid_t foreground = foreground_of(fd);
    const ssize_t result = next(fd, data, size);
    const int call_errno = errno;
    log_if_background(foreground, result > 0, "write in the background", data,
                      static_cast<std::size_t>(result > 0 ? result : 0));
    errno = call_errno;
    return result;
}
