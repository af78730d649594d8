// The console on a POSIX terminal: the controlling terminal, /dev/tty, read in a
// raw mode whatever standard input is.

#include "console/console.hpp"
#include "console/key_device.hpp"
#include "console/terminal_keys.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Ignored for the whole run: the default action of each would end the program
// at a failed write, before its key wait.
void ignore(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void prepare_console() {
    // A write to a pipe whose reader has gone, or to a file past the size limit
    // (ulimit -f), must fail like any other write.
    ignore(SIGPIPE);
    ignore(SIGXFSZ);
}

namespace {

// ---- The terminal's mode ----------------------------------------------------

// The terminal, its mode before the wait, whether the wait has switched its
// input modes off, and whether a handler has set the mode since the wait last
// looked. They live here, not on the stack, because signal handlers put the
// mode back and switch it off again.
int tty = -1;
termios saved_mode{};
volatile std::sig_atomic_t raw = 0;
volatile std::sig_atomic_t handler_set_mode = 0;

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

// Whether the program may set the terminal's mode: it is in the terminal's
// foreground, or the terminal is no longer its controlling terminal (the
// session leader has gone while something keeps the terminal open, or another
// session took it), where nobody else's job owns the mode and the wait's would
// otherwise stay. A terminal in another process group's foreground belongs to
// that job, whatever SIGTTOU is set to: ignored or blocked, it no longer stops
// a background program's tcsetattr.
bool may_set_mode() {
    const pid_t foreground = tcgetpgrp(tty);
    return foreground == getpgrp() || (foreground == -1 && errno == ENOTTY);
}

// At once rather than after the output drains and with pending input dropped
// (TCSAFLUSH): what was typed ahead stays for the key wait, and what follows the
// key for the next reader. Safe in signal handlers.
bool set_mode(const termios& mode) { return tcsetattr(tty, TCSANOW, &mode) == 0; }

// tcsetattr reports success when any part of the change took effect, so the mode
// is read back to be sure.
bool set_mode_checked(const termios& mode) {
    termios now{};
    return set_mode(mode) && tcgetattr(tty, &now) == 0 && same_input_mode(now, mode);
}

// The signals whose handlers change the mode, held off while the mode before the
// wait is read or written outside them. catch_signals builds it before it
// catches any.
sigset_t caught{};

// Switches the input modes off, unless the program is in the background: there
// it leaves the terminal alone, and its read is stopped by SIGTTIN until a
// shell brings it to the foreground (the SIGCONT handler then switches the
// modes off), or fails where the system refuses a background read. A handler
// may put the mode back, stop the program and take the mode afresh at any
// point: the switch is tried again until no handler ran during it.
bool enter_raw_mode_checked() {
    for (;;) {
        sigset_t before{};
        pthread_sigmask(SIG_BLOCK, &caught, &before);
        if (!may_set_mode()) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            return true;
        }
        raw = 1;  // from here on a signal puts the mode back
        handler_set_mode = 0;
        const termios off = raw_mode(saved_mode);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        // With the signals let through: started in the background, a stop
        // (SIGTTOU) may come.
        const bool set = set_mode(off);
        if (!set && errno != EINTR) {
            return false;
        }
        if (set && handler_set_mode == 0) {
            termios now{};
            return tcgetattr(tty, &now) == 0 && same_input_mode(now, off);
        }
    }
}

// The rest is for signal handlers too, and calls only async-signal-safe
// functions.
void put_back_mode_in_handler() {
    if (raw != 0) {
        raw = 0;
        if (may_set_mode()) {
            set_mode(saved_mode);
            handler_set_mode = 1;
        }
    }
}

// After a stop, or on SIGCONT: the terminal's mode is read afresh (a shell may
// have changed it while the program was stopped) and its input modes are
// switched off again.
void take_terminal_again_in_handler() {
    termios now{};
    if (!may_set_mode() || tcgetattr(tty, &now) != 0) {
        return;  // continued in the background: a later read stops it again
    }
    saved_mode = with_changes(saved_mode, now);
    raw = 1;
    set_mode(raw_mode(saved_mode));
    handler_set_mode = 1;
}

// ---- Signals during the wait ------------------------------------------------

void set_default_action(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

extern "C" void restore_and_die(int signal_number) {
    put_back_mode_in_handler();
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the program as soon as the handler returns.
    set_default_action(signal_number);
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

// The highest signal number. FreeBSD's go on past its NSIG (the 32 old ones) to
// _SIG_MAXSIG, 128; elsewhere NSIG is one more than the highest.
#if defined(_SIG_MAXSIG)
constexpr int last_signal = _SIG_MAXSIG;
#elif defined(NSIG)
constexpr int last_signal = NSIG - 1;
#else
#error "the highest signal number is not known here"
#endif

using Handler = void (*)(int);

// The handler for each signal number whose default action ends or stops the
// program, and SIGCONT; none for the others. Every number the system has is
// asked for, so that FreeBSD's 34 to 64 and 127 to 128, which end a program
// like its real-time signals, are caught too. SIGPIPE and SIGXFSZ are ignored
// for the whole run, so they are not caught either.
Handler handler_for(int signal_number) {
    switch (signal_number) {
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU: return stop_with_mode_back;
    case SIGCONT: return continue_wait;
    case SIGKILL:  // cannot be caught
    case SIGSTOP:
    case SIGCHLD:  // ignored by default
    case SIGURG:
    case SIGWINCH: return nullptr;
    default: break;
    }
#ifdef SIGINFO
    if (signal_number == SIGINFO) {
        return nullptr;  // the BSDs' and macOS's Ctrl+T: ignored by default
    }
#endif
#if !defined(SIGPOLL) || SIGPOLL != SIGIO
    // Where SIGIO is System V's SIGPOLL (Linux) it ends a program by default;
    // the BSDs' and macOS's SIGIO is ignored by default.
    if (signal_number == SIGIO) {
        return nullptr;
    }
#endif
#ifdef SIGTHR
    if (signal_number == SIGTHR) {
        return nullptr;  // FreeBSD's threading library's own
    }
#endif
#ifdef SIGLIBRT
    if (signal_number == SIGLIBRT) {
        return nullptr;  // FreeBSD's real-time library's own
    }
#endif
    // glibc keeps the signals between the classic ones and SIGRTMIN (32 and 33)
    // for its threads, musl three: their sigaction refuses them, so
    // catch_signals passes them over.
    return restore_and_die;
}

// The actions found before the wait, by signal number. Off the stack: with room
// for every number they are some kilobytes, and the wait must run where a C
// program's stack would do (ulimit -s).
struct sigaction previous_actions[last_signal + 1];

// Handlers run on a stack of their own, so that the SIGSEGV of an overflowed
// stack puts the mode back too. It is large enough for the signal frames of
// processors with the widest registers (Linux's AT_MINSIGSTKSZ is about 11 KB
// with AMX); a system that asks for more keeps the handlers on the normal stack.
alignas(std::max_align_t) char handler_stack[64 * 1024];
bool handler_stack_ours = false;

void use_handler_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
        return;  // the caller's own alternate stack, if any, serves
    }
#ifdef _SC_SIGSTKSZ
    if (sysconf(_SC_SIGSTKSZ) > static_cast<long>(sizeof handler_stack)) {
        return;
    }
#endif
    stack_t ours{};
    ours.ss_sp = handler_stack;
    ours.ss_size = sizeof handler_stack;
    handler_stack_ours = sigaltstack(&ours, nullptr) == 0;
}

void leave_handler_stack() {
    if (handler_stack_ours) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        handler_stack_ours = false;
    }
}

// Catches the signals whose action is the default. Those ignored since the
// program started (nohup, a background job of a non-interactive shell) stay
// ignored, and those handled by the caller stay handled. No handler runs inside
// another: each blocks all of them.
void catch_signals() {
    sigemptyset(&caught);
    for (int s = 1; s <= last_signal; ++s) {
        if (handler_for(s) != nullptr && sigaction(s, nullptr, &previous_actions[s]) == 0 &&
            previous_actions[s].sa_handler == SIG_DFL) {
            sigaddset(&caught, s);
        }
    }
    use_handler_stack();
    struct sigaction action {};
    action.sa_mask = caught;
    action.sa_flags = SA_ONSTACK;
    for (int s = 1; s <= last_signal; ++s) {
        if (sigismember(&caught, s) == 1) {
            action.sa_handler = handler_for(s);
            sigaction(s, &action, nullptr);
        }
    }
}

// The mode put back with every caught signal held off, then the previous
// actions; a signal that came meanwhile is acted on as before the wait.
bool leave_raw_mode_checked() {
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &caught, &before);
    bool restored = true;
    if (raw != 0) {
        raw = 0;
        restored = !may_set_mode() || set_mode_checked(saved_mode);
    }
    for (int s = 1; s <= last_signal; ++s) {
        if (sigismember(&caught, s) == 1) {
            sigaction(s, &previous_actions[s], nullptr);
        }
    }
    leave_handler_stack();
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
KeyCode read_key() {
    TerminalDecoder decoder{};
    std::optional<KeyCode> result;
    while (!result || !decoder_idle(decoder)) {
        unsigned char byte = 0;
        const Read got = read_byte(!decoder_idle(decoder), decoder_wait(decoder), byte);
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

KeyCode wait_key_press() {
    tty = open_terminal();
    if (tty < 0) {
        return wait_failed;  // no controlling terminal
    }
    KeyCode result = wait_failed;
    if (tcgetattr(tty, &saved_mode) == 0) {
        catch_signals();
        if (enter_raw_mode_checked()) {
            result = read_key();
        }
        if (!leave_raw_mode_checked()) {
            result = wait_failed;
        }
    }
    close(tty);
    tty = -1;
    return result;
}
