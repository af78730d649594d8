// The console on a POSIX terminal: the controlling terminal, /dev/tty, read in a
// raw mode whatever standard input is.

#include "console/console.hpp"
#include "console/key_device.hpp"
#include "console/terminal_keys.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <sys/select.h>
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

// The input modes the wait switches off. No break, parity or stripping games:
// every byte arrives as sent. Enter arrives as CR, Ctrl+J as LF: no CR/NL
// translation. Ctrl+S and Ctrl+Q are keys, not flow control.
constexpr auto input_flags_off = static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INPCK |
                                                       INLCR | IGNCR | ICRNL | IXON | IXOFF);
// No line editing, no echo, Ctrl+C, Ctrl+Z and Ctrl+\ are keys rather than
// signals, and Ctrl+V and Ctrl+O are not interpreted.
constexpr auto local_flags_off = static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);

termios raw_mode(termios mode) {
    mode.c_iflag &= ~input_flags_off;
    mode.c_lflag &= ~local_flags_off;
    // read() returns as soon as one byte is there.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // Output processing stays as it is: the wait changes only how input
    // arrives.
    return mode;
}

// A mode found after a stop may have been changed meanwhile, or may still be the
// wait's own (SIGSTOP cannot be caught, so nothing put the mode back before it):
// what the wait switches off is taken from the mode before the wait, the rest
// from the mode found.
termios with_changes(const termios& before, const termios& found) {
    termios mode = found;
    mode.c_iflag = (found.c_iflag & ~input_flags_off) | (before.c_iflag & input_flags_off);
    mode.c_lflag = (found.c_lflag & ~local_flags_off) | (before.c_lflag & local_flags_off);
    mode.c_cc[VMIN] = before.c_cc[VMIN];
    mode.c_cc[VTIME] = before.c_cc[VTIME];
    return mode;
}

// Local flags that are the driver's own state rather than a mode: macOS's
// driver sets PENDIN when ICANON comes back on, and reports it until the next
// read.
#ifdef PENDIN
constexpr auto driver_state = static_cast<tcflag_t>(PENDIN);
#else
constexpr tcflag_t driver_state = 0;
#endif

bool same_input_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && (a.c_lflag & ~driver_state) == (b.c_lflag & ~driver_state) &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool in_foreground() { return tcgetpgrp(tty) == getpgrp(); }

// tcsetattr reports success when any part of the change took effect, so the mode
// is read back to be sure.
bool restore_mode_checked() {
    termios now{};
    return tcsetattr(tty, TCSANOW, &saved_mode) == 0 && tcgetattr(tty, &now) == 0 &&
           same_input_mode(now, saved_mode);
}

// A stop and a continue (SIGTTOU, for a program started in the background)
// interrupt tcsetattr: it is tried again, with the mode read afresh meanwhile.
bool enter_raw_mode_checked() {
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
void put_back_mode_in_handler() {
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
void take_terminal_again_in_handler() {
    termios now{};
    if (!in_foreground() || tcgetattr(tty, &now) != 0) {
        return;  // continued in the background: a later read stops it again
    }
    saved_mode = with_changes(saved_mode, now);
    raw = 1;
    const termios off = raw_mode(saved_mode);
    tcsetattr(tty, TCSANOW, &off);
}

// ---- Signals during the wait ------------------------------------------------

extern "C" void restore_and_die(int signal_number) {
    put_back_mode_in_handler();
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the program as soon as the handler returns.
    static_cast<void>(std::signal(signal_number, SIG_DFL));
    static_cast<void>(std::raise(signal_number));
}

extern "C" void stop_with_mode_back(int signal_number) {
    const int saved_errno = errno;
    put_back_mode_in_handler();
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
    take_terminal_again_in_handler();
    errno = saved_errno;
}

extern "C" void continue_wait(int /*signal_number*/) {
    const int saved_errno = errno;
    take_terminal_again_in_handler();
    errno = saved_errno;
}

struct Catch {
    int signal_number;
    void (*handler)(int);
};

// Every signal whose default action ends or stops the program and that can come
// during the wait, and SIGCONT. SIGPIPE is ignored for the whole run, SIGKILL
// and SIGSTOP cannot be caught; the real-time signals follow below.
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
#ifdef SIGEMT
    {SIGEMT, restore_and_die},
#endif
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

// The real-time signals end a program by default too. Their range is known only
// at run time (glibc keeps the first few for its threads); Linux has 33 of them
// and FreeBSD 62.
constexpr int realtime_max = 64;

int realtime_count() {
#ifdef SIGRTMIN
    return std::clamp(SIGRTMAX - SIGRTMIN + 1, 0, realtime_max);
#else
    return 0;
#endif
}

// f(index, signal number, handler) for each caught signal: the table's, then
// the real-time ones.
template <typename F>
void for_each_caught(F f) {
    std::size_t index = 0;
    for (const Catch& c : caught) {
        f(index++, c.signal_number, c.handler);
    }
#ifdef SIGRTMIN
    for (int offset = 0; offset < realtime_count(); ++offset) {
        f(index++, SIGRTMIN + offset, restore_and_die);
    }
#endif
}

using SavedActions = std::array<struct sigaction, caught_count + realtime_max>;

sigset_t caught_set() {
    sigset_t set{};
    sigemptyset(&set);
    for_each_caught(
        [&](std::size_t, int signal_number, void (*)(int)) { sigaddset(&set, signal_number); });
    return set;
}

// Catches the signals whose action is the default. Those ignored since the
// program started (nohup, a background job of a non-interactive shell) stay
// ignored, and so do those that the system's own libraries handle. No handler
// runs inside another: each blocks all of them.
void catch_signals(SavedActions& previous) {
    struct sigaction action {};
    action.sa_mask = caught_set();
    for_each_caught([&](std::size_t i, int signal_number, void (*handler)(int)) {
        sigaction(signal_number, nullptr, &previous[i]);
        if (previous[i].sa_handler == SIG_DFL) {
            action.sa_handler = handler;
            sigaction(signal_number, &action, nullptr);
        }
    });
}

// The mode put back with every caught signal held off, then the previous
// actions; a signal that came meanwhile is acted on as before the wait.
bool leave_raw_mode_checked(const SavedActions& previous) {
    const sigset_t all = caught_set();
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool restored = true;
    if (raw != 0) {
        raw = 0;
        restored = !in_foreground() || restore_mode_checked();
    }
    for_each_caught([&](std::size_t i, int signal_number, void (*)(int)) {
        sigaction(signal_number, &previous[i], nullptr);
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return restored;
}

// ---- Reading the key --------------------------------------------------------

enum class Read { byte, pause, failed };

// One byte; while a key press is under way, waiting at most wait for it. A
// signal that interrupts the wait and does not end the program neither ends nor
// lengthens it. select rather than poll: macOS's poll does not support devices,
// and answers at once for a terminal.
Read read_byte(bool under_way, std::chrono::milliseconds wait, unsigned char& byte) {
    if (under_way) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + wait;
        int n = 0;
        do {
            const auto left = duration_cast<microseconds>(
                std::max(deadline - steady_clock::now(), steady_clock::duration::zero()));
            timeval timeout{};
            timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(left.count() / 1'000'000);
            timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(left.count() % 1'000'000);
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(tty, &ready);
            n = select(tty + 1, &ready, nullptr, nullptr, &timeout);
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
    while (result == key_ignored || !decoder_idle(decoder)) {
        unsigned char byte = 0;
        const Read got = read_byte(!decoder_idle(decoder), decoder_wait(decoder), byte);
        if (got == Read::failed) {
            return result == key_ignored ? -1 : result;
        }
        const Decoded decoded =
            got == Read::pause ? decode_pause(decoder) : decode_byte(decoder, byte);
        for (int i = 0; i < decoded.count && result == key_ignored; ++i) {
            result = press_code(decoded.presses[i], pending);
        }
    }
    return result;
}

// Keeps the terminal off descriptors 0 to 2: were standard output closed, a
// later flush must not land on the terminal. select watches descriptors below
// FD_SETSIZE only: with every one of those taken, there is no terminal to use.
int open_terminal() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    if (fd >= FD_SETSIZE) {
        close(fd);
        return -1;
    }
    return fd;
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
        if (enter_raw_mode_checked()) {
            result = read_key(pending);
        }
        if (!leave_raw_mode_checked(previous)) {
            result = -1;
        }
    }
    close(tty);
    tty = -1;
    return result;
}
