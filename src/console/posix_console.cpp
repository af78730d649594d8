// The console on a POSIX terminal: the controlling terminal, /dev/tty, read in a
// raw mode whatever standard input is.

#include "console/console.hpp"
#include "console/key_device.hpp"
#include "console/terminal_keys.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <iterator>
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

// ---- The terminal's mode ----------------------------------------------------

// The terminal, its mode before the wait, and whether the wait has switched its
// input modes off. They live here, not on the stack, because signal handlers put
// the mode back and switch it off again.
int tty = -1;
termios saved_mode{};
volatile std::sig_atomic_t raw = 0;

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

bool same_mode(const termios& a, const termios& b) {
    if (!same_input_mode(a, b) || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag) {
        return false;
    }
    for (std::size_t i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) {
            return false;
        }
    }
    return true;
}

bool in_foreground() { return tcgetpgrp(tty) == getpgrp(); }

// tcsetattr reports success when any part of the change took effect, so the mode
// is read back to be sure.
bool restore_mode() {
    termios now{};
    return tcsetattr(tty, TCSANOW, &saved_mode) == 0 && tcgetattr(tty, &now) == 0 &&
           same_input_mode(now, saved_mode);
}

// A stop and a continue (SIGTTOU, for a program started in the background)
// interrupt tcsetattr: it is tried again, with the mode read afresh meanwhile.
bool enter_raw_mode() {
    raw = 1;  // first, so that a signal from here on puts the mode back
    for (;;) {
        const termios off = raw_mode(saved_mode);
        if (tcsetattr(tty, TCSANOW, &off) == 0) {
            termios now{};
            return tcgetattr(tty, &now) == 0 && same_input_mode(now, off);
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// The rest is for signal handlers too, and calls only async-signal-safe
// functions. Only the program in the foreground touches the terminal's mode: in
// the background it belongs to the shell or another job.
void put_back_mode() {
    if (raw != 0) {
        raw = 0;
        if (in_foreground()) {
            tcsetattr(tty, TCSANOW, &saved_mode);
        }
    }
}

// After a stop, or on SIGCONT: the terminal's mode is read afresh (a shell may
// have changed it while the program was stopped) and its input modes are
// switched off again.
void take_terminal_again() {
    termios now{};
    if (!in_foreground() || tcgetattr(tty, &now) != 0) {
        return;  // continued in the background: a later read stops it again
    }
    if (!same_mode(now, raw_mode(saved_mode))) {
        saved_mode = now;
    }
    raw = 1;
    const termios off = raw_mode(saved_mode);
    tcsetattr(tty, TCSANOW, &off);
}

// ---- Signals during the wait ------------------------------------------------

extern "C" void restore_and_die(int signal_number) {
    put_back_mode();
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the program as soon as the handler returns.
    static_cast<void>(std::signal(signal_number, SIG_DFL));
    static_cast<void>(std::raise(signal_number));
}

extern "C" void stop_with_mode_back(int signal_number) {
    const int saved_errno = errno;
    put_back_mode();
    // Stop by the default action here and now; the handler is back when the
    // program goes on. An orphaned process group is not stopped: the kernel
    // discards the signal and the wait goes on at once.
    struct sigaction stop {};
    struct sigaction handler {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(signal_number, &stop, &handler);
    sigset_t just_this{};
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    static_cast<void>(std::raise(signal_number));
    pthread_sigmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(signal_number, &handler, nullptr);
    take_terminal_again();
    errno = saved_errno;
}

extern "C" void continue_wait(int /*signal_number*/) {
    const int saved_errno = errno;
    take_terminal_again();
    errno = saved_errno;
}

struct Catch {
    int signal_number;
    void (*handler)(int);
};

// Every signal whose default action ends or stops the program and that can come
// during the wait, and SIGCONT. SIGPIPE is ignored for the whole run, SIGKILL
// and SIGSTOP cannot be caught.
constexpr Catch caught[] = {
    {SIGHUP, restore_and_die},
    {SIGINT, restore_and_die},
    {SIGQUIT, restore_and_die},
    {SIGILL, restore_and_die},
    {SIGTRAP, restore_and_die},
    {SIGABRT, restore_and_die},
    {SIGBUS, restore_and_die},
    {SIGFPE, restore_and_die},
    {SIGUSR1, restore_and_die},
    {SIGSEGV, restore_and_die},
    {SIGUSR2, restore_and_die},
    {SIGALRM, restore_and_die},
    {SIGTERM, restore_and_die},
    {SIGXCPU, restore_and_die},
    {SIGXFSZ, restore_and_die},
    {SIGVTALRM, restore_and_die},
    {SIGPROF, restore_and_die},
    {SIGSYS, restore_and_die},
#ifdef __linux__
    // Elsewhere missing, or ignored by default.
    {SIGSTKFLT, restore_and_die},
    {SIGIO, restore_and_die},
    {SIGPWR, restore_and_die},
#endif
    {SIGTSTP, stop_with_mode_back},
    {SIGTTIN, stop_with_mode_back},
    {SIGTTOU, stop_with_mode_back},
    {SIGCONT, continue_wait},
};
constexpr std::size_t caught_count = std::size(caught);

using SavedActions = std::array<struct sigaction, caught_count>;

sigset_t caught_set() {
    sigset_t set{};
    sigemptyset(&set);
    for (const Catch& c : caught) {
        sigaddset(&set, c.signal_number);
    }
    return set;
}

// Catches the signals whose action is the default. Those ignored since the
// program started (nohup, a background job of a non-interactive shell) stay
// ignored. No handler runs inside another: each blocks all of them.
void catch_signals(SavedActions& previous) {
    struct sigaction action {};
    action.sa_mask = caught_set();
    for (std::size_t i = 0; i < caught_count; ++i) {
        sigaction(caught[i].signal_number, nullptr, &previous[i]);
        if (previous[i].sa_handler == SIG_DFL) {
            action.sa_handler = caught[i].handler;
            sigaction(caught[i].signal_number, &action, nullptr);
        }
    }
}

// The mode put back with every caught signal held off, then the previous
// actions; a signal that came meanwhile is acted on as before the wait.
bool leave_raw_mode(const SavedActions& previous) {
    const sigset_t all = caught_set();
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool restored = true;
    if (raw != 0) {
        raw = 0;
        restored = !in_foreground() || restore_mode();
    }
    for (std::size_t i = 0; i < caught_count; ++i) {
        sigaction(caught[i].signal_number, &previous[i], nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return restored;
}

// ---- Reading the key --------------------------------------------------------

enum class Read { byte, pause, failed };

// One byte; while a key press is under way, waiting at most wait for it. A
// signal that interrupts the wait and does not end the program does not end the
// wait.
Read read_byte(bool under_way, std::chrono::milliseconds wait, unsigned char& byte) {
    if (under_way) {
        pollfd ready{tty, POLLIN, 0};
        int n = 0;
        do {
            n = poll(&ready, 1, static_cast<int>(wait.count()));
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

// Reads until one key press gives a code. A byte that broke off a key press
// begins the next one, which is read to its end too, so that no part of it is
// left for the shell.
int read_key(int& pending) {
    TerminalDecoder decoder{};
    int result = key_ignored;
    const auto take = [&](const TerminalEvent& event) {
        if (!event.under_way && result == key_ignored) {
            result = press_code(event.press, pending);
        }
    };
    while (result == key_ignored || !decoder_idle(decoder)) {
        unsigned char byte = 0;
        const Read got = read_byte(!decoder_idle(decoder), decoder_wait(decoder), byte);
        if (got == Read::failed) {
            return result == key_ignored ? -1 : result;
        }
        const TerminalEvent event =
            got == Read::pause ? decode_pause(decoder) : decode_byte(decoder, byte);
        take(event);
        if (event.byte_left) {
            take(decode_byte(decoder, byte));
        }
    }
    return result;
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
        SavedActions previous{};
        catch_signals(previous);
        if (enter_raw_mode()) {
            result = read_key(pending);
        }
        if (!leave_raw_mode(previous)) {
            result = -1;
        }
    }
    close(tty);
    tty = -1;
    return result;
}
