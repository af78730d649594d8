// The console on a POSIX terminal: the controlling terminal, /dev/tty, read in a
// raw mode whatever standard input is.

#include "console/console.hpp"
#include "console/key_device.hpp"
#include "console/posix/signals.hpp"
#include "console/posix/terminal_keys.hpp"
#include "console/posix/terminal_mode.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The controlling terminal, open for one wait.
int tty = -1;

// Keeps the terminal off descriptors 0 to 2: were standard output closed, a
// later flush must not land on the terminal. select watches descriptors below
// FD_SETSIZE only: with every one of those taken, there is no terminal to use.
// The descriptor does not block, so that what the wait writes never waits for
// a terminal that takes no output; it is this open's own, shared with nobody.
int open_terminal() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    if (fd >= FD_SETSIZE) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// An idle decoder for what the terminal's driver says of it, in the mode the
// wait found: whether it sends UTF-8, by its IUTF8 flag (yes where the system
// has no such flag), and whether Backspace sends BS, by its erase character.
// Asked once the wait has the terminal: luit's says it sends no UTF-8.
TerminalDecoder decoder_for_terminal() {
    termios now{};
    if (tcgetattr(tty, &now) != 0) {
        return new_decoder(true);
    }
#ifdef IUTF8
    const bool utf8 = (now.c_iflag & IUTF8) != 0;
#else
    const bool utf8 = true;
#endif
    return new_decoder(utf8, now.c_cc[VERASE] == 0x08);
}

enum class Read { byte, pause, failed };

using Clock = std::chrono::steady_clock;

// Waits until the terminal has a byte to read (Read::byte), or until the
// deadline where there is one (Read::pause). A signal that interrupts the wait
// ends it as if a byte had come: the read that follows tells, in the background
// since a stop perhaps, and where it finds none the wait goes on to the same
// deadline, neither ended nor lengthened. select rather than poll: macOS's poll
// does not support devices, and answers at once for a terminal.
Read wait_readable(const std::optional<Clock::time_point>& deadline) {
    timeval timeout{};
    if (deadline) {
        using namespace std::chrono;
        const auto left = duration_cast<microseconds>(
            std::max(*deadline - Clock::now(), Clock::duration::zero()));
        timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(left.count() / 1'000'000);
        timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(left.count() % 1'000'000);
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(tty, &ready);
    const int n = select(tty + 1, &ready, nullptr, nullptr, deadline ? &timeout : nullptr);
    if (n < 0) {
        return errno == EINTR ? Read::byte : Read::failed;
    }
    return n == 0 ? Read::pause : Read::byte;
}

// Whether the driver already holds count bytes for the wait to read. FIONREAD
// is no POSIX call, but Linux, macOS and the BSDs answer it for a terminal;
// where it is refused nothing counts as at hand, and a lead byte stands alone.
bool at_hand(int count) {
    int held = 0;
    return ioctl(tty, FIONREAD, &held) == 0 && held >= count;
}

// One byte; while a key press is under way, waiting at most wait for it, and
// only where the driver already holds the at_hand bytes the press needs (0:
// none). read before select: in the background it is the read that stops the
// program (SIGTTIN), at once, as a blocking read would. A byte that select saw
// but another reader of the terminal took (EAGAIN) is waited for again, within
// the same pause.
Read read_byte(bool under_way, std::chrono::milliseconds wait, int needed, unsigned char& byte) {
    std::optional<Clock::time_point> deadline;
    if (under_way) {
        deadline = Clock::now() + wait;
    }
    for (;;) {
        if (under_way) {
            if (needed > 0 && !at_hand(needed)) {
                return Read::pause;
            }
            const Read ready = wait_readable(deadline);
            if (ready != Read::byte) {
                return ready;
            }
        }
        const ssize_t n = read(tty, &byte, 1);
        if (n == 1) {
            return Read::byte;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return Read::failed;  // 0: the terminal hung up
        }
        if (errno == EAGAIN && !under_way && wait_readable(std::nullopt) == Read::failed) {
            return Read::failed;
        }
    }
}

// Reads until one key press gives a code. A byte that broke off a key press
// begins the next one, which is read to its end too, so that no part of it is
// left for the shell.
KeyCode read_key() {
    TerminalDecoder decoder = decoder_for_terminal();
    std::optional<KeyCode> result;
    while (!result || !decoder_idle(decoder)) {
        unsigned char byte = 0;
        const Read got = read_byte(!decoder_idle(decoder), decoder_wait(decoder),
                                   decoder_bytes_at_hand(decoder), byte);
        if (got == Read::failed) {
            return result.value_or(wait_failed);
        }
        const Decoded decoded =
            got == Read::pause ? decode_pause(decoder) : decode_byte(decoder, byte);
        for (int i = 0; i < decoded.count && !result; ++i) {
            result = press_code(decoded.presses[i]);
        }
    }
    return *result;
}

}  // namespace

void prepare_console() { ignore_failed_writes(); }

KeyCode wait_key_press() {
    tty = open_terminal();
    if (tty < 0) {
        return wait_failed;  // no controlling terminal
    }
    begin_mode_wait(tty);
    catch_signals();
    RawMode raw = RawMode::interrupted;
    while (raw == RawMode::interrupted) {
        raw = set_raw_mode();
    }
    KeyCode result = raw == RawMode::failed ? wait_failed : read_key();
    if (!end_mode_wait()) {
        result = wait_failed;
    }
    release_signals();
    close(tty);
    tty = -1;
    return result;
}
