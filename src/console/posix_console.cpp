// The console on a POSIX terminal: the controlling terminal, /dev/tty, read in a
// raw mode whatever standard input is.

#include "console/console.hpp"
#include "console/key_device.hpp"
#include "console/terminal_keys.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

void prepare_console() {
    // A write to a pipe whose reader has gone must fail like any other write
    // rather than kill the program before its key wait.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}

namespace {

// The terminal and its mode before the wait. They live here, not on the stack,
// because a signal handler must be able to put the mode back.
int tty = -1;
termios saved_mode{};

// Signals that end the program by default and may come from another process
// during the wait: the program puts the terminal back, then dies by the same
// signal.
constexpr std::array<int, 4> fatal_signals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};
using SignalActions = std::array<struct sigaction, fatal_signals.size()>;

extern "C" void restore_and_die(int signal_number) {
    tcsetattr(tty, TCSANOW, &saved_mode);
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the program as soon as the handler returns.
    static_cast<void>(std::signal(signal_number, SIG_DFL));
    static_cast<void>(std::raise(signal_number));
}

// Catches the fatal signals, except those ignored since the program started
// (nohup, a background job of a non-interactive shell), which stay ignored.
void catch_fatal_signals(SignalActions& previous) {
    struct sigaction action {};
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    for (int s : fatal_signals) {
        sigaddset(&action.sa_mask, s);
    }
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        sigaction(fatal_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) {
            sigaction(fatal_signals[i], &action, nullptr);
        }
    }
}

void release_fatal_signals(const SignalActions& previous) {
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        sigaction(fatal_signals[i], &previous[i], nullptr);
    }
}

termios raw_mode(termios mode) {
    // No break, parity or stripping games: every byte arrives as sent.
    mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INPCK);
    // Enter arrives as CR, Ctrl+J as LF: no CR/NL translation.
    mode.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL);
    // Ctrl+S and Ctrl+Q are keys, not flow control.
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    // No line editing, no echo, Ctrl+C, Ctrl+Z and Ctrl+\ are keys rather than
    // signals, and Ctrl+V and Ctrl+O are not interpreted.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    // read() returns as soon as one byte is there.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // Output processing stays as it is: the wait changes only how input
    // arrives.
    return mode;
}

bool same_input_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

// tcsetattr reports success when any part of the change took effect, so the mode
// is read back to be sure.
bool set_mode(const termios& mode) {
    termios now{};
    return tcsetattr(tty, TCSANOW, &mode) == 0 && tcgetattr(tty, &now) == 0 &&
           same_input_mode(now, mode);
}

enum class Read { byte, pause, failed };

// One byte, waiting at most key_pause when a key press is under way. A signal
// that interrupts the wait and does not end the program does not end the wait.
Read read_byte(bool under_way, unsigned char& byte) {
    if (under_way) {
        pollfd ready{tty, POLLIN, 0};
        int n = 0;
        do {
            n = poll(&ready, 1, static_cast<int>(key_pause.count()));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            return Read::failed;
        }
        if (n == 0) {
            return Read::pause;
        }
    }
    ssize_t n = 0;
    do {
        n = read(tty, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? Read::byte : Read::failed;  // 0: the terminal hung up
}

int read_key(int& pending) {
    TerminalDecoder decoder{};
    bool under_way = false;
    for (;;) {
        unsigned char byte = 0;
        const Read got = read_byte(under_way, byte);
        if (got == Read::failed) {
            return -1;
        }
        const TerminalEvent event =
            got == Read::pause ? decode_pause(decoder) : decode_byte(decoder, byte);
        under_way = event.kind == Decoded::incomplete;
        if (event.kind == Decoded::character) {
            return character_code(event.byte);
        }
        if (event.kind == Decoded::key) {
            const int code = key_code(event.key, event.modifiers, pending);
            if (code != key_ignored) {
                return code;
            }
        }
    }
}

// Keeps the terminal off descriptors 0 to 2: were standard output closed, a
// later flush must not land on the terminal.
int open_terminal() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

}  // namespace

int wait_key_press(int& pending) {
    tty = open_terminal();
    if (tty < 0) {
        return -1;  // no controlling terminal
    }
    int result = -1;
    if (tcgetattr(tty, &saved_mode) == 0) {
        SignalActions previous{};
        catch_fatal_signals(previous);
        if (set_mode(raw_mode(saved_mode))) {
            result = read_key(pending);
        }
        if (!set_mode(saved_mode)) {
            result = -1;
        }
        release_fatal_signals(previous);
    }
    close(tty);
    tty = -1;
    return result;
}
