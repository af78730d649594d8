#include "console/posix/terminal_mode.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <termios.h>
#include <unistd.h>

namespace {

// Shared with the signal handlers, and so kept here rather than on the stack.
// Both sides read and write them only inside a held section (hold_signals to
// let_signals_through), where no signal is delivered but SIGTTOU during
// tcsetattr; the handlers do not run inside one another (each holds off the
// others), and SIGTTOU's comes only while every variable is written whole. The
// flags are sig_atomic_t all the same, for the compiler's sake.
int tty = -1;                               // the terminal; the device opens and closes it
termios saved_mode{};                       // the mode to put back
volatile std::sig_atomic_t mode_saved = 0;  // saved_mode was read in the foreground
volatile std::sig_atomic_t raw = 0;         // the wait has switched the input modes off
volatile std::sig_atomic_t over = 1;        // no wait under way: the handlers leave the mode
volatile std::sig_atomic_t changes = 0;     // counts the switches and puttings back,
                                            // to tell that a handler ran in one
// Whether SIGTTOU was let through when the wait began; see set_mode.
volatile std::sig_atomic_t ttou_let_through = 0;
// Whether the terminal has been asked for the wait's key forms and not yet
// given its own back: kitty's are a stack, so each request is undone once.
volatile std::sig_atomic_t forms_asked = 0;

// The key forms that tell every key of the table apart, asked for with the
// input modes off: kitty's progressive enhancement flag 1 ("disambiguate", a
// push on its stack), xterm's modifyOtherKeys level 2, and the application
// keypad. A terminal that does not know one ignores it.
constexpr char ask_key_forms[] = "\x1b[>1u\x1b[>4;2m\x1b=";
// And undone: kitty's stack popped, modifyOtherKeys back to the terminal's own
// setting, the numeric keypad (the terminals' default: what a program may have
// set before the wait is not asked, see the README).
constexpr char give_key_forms_back[] = "\x1b[<u\x1b[>4m\x1b>";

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

// Every signal held off while the shared state is read or written: SIGSTOP
// cannot be, so a stop and a continue show as a SIGCONT pending after it.
sigset_t hold_signals() {
    sigset_t all{};
    sigfillset(&all);
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &all, &before);
    return before;
}

void let_signals_through(const sigset_t& before) { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

bool continue_pending() {
    sigset_t pending{};
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// At once rather than after the output drains and with pending input dropped
// (TCSAFLUSH): what was typed ahead stays for the key wait, and what follows the
// key for the next reader. SIGTTOU is let through here, in handlers too, unless
// the caller held it off: a program moved to the background since it looked (by
// a stop it cannot hold off, then a continue) is then stopped by the kernel
// instead of changing the mode of the job that has the terminal now. Its
// handler runs inside the call, which fails with EINTR.
bool set_mode(const termios& mode) {
    sigset_t ttou{};
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    if (ttou_let_through != 0) {
        pthread_sigmask(SIG_UNBLOCK, &ttou, nullptr);
    }
    const bool set = tcsetattr(tty, TCSANOW, &mode) == 0;
    const int error = errno;
    if (ttou_let_through != 0) {
        pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
    }
    errno = error;
    return set;
}

// Writes all of text to the terminal; async-signal-safe.
void write_all(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(tty, text, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// tcsetattr reports success when any part of the change took effect, so the mode
// is read back to be sure.
bool took(const termios& mode) {
    termios now{};
    return tcgetattr(tty, &now) == 0 && same_input_mode(now, mode);
}

Switch switch_held() {
    if (over != 0 || !may_set_mode()) {
        return Switch::background;  // a later read stops the program until it is brought back
    }
    // A continue already pending here (in a stop handler that has just been
    // continued) is the one that handler knows of.
    const bool continued_before = continue_pending();
    termios found{};
    if (tcgetattr(tty, &found) != 0) {
        return Switch::failed;
    }
    if (!continued_before && continue_pending()) {
        return Switch::interrupted;  // found may be the mode of the job that took over
    }
    // The mode read first in the foreground is the one to put back, never one
    // read from the background: that is the mode of the job at the terminal.
    saved_mode = mode_saved != 0 ? with_changes(saved_mode, found) : found;
    mode_saved = 1;
    raw = 1;
    changes = changes + 1;
    const termios off = raw_mode(saved_mode);
    if (!set_mode(off)) {
        return errno == EINTR ? Switch::interrupted : Switch::failed;
    }
    const bool taken = took(off);
    if (taken && forms_asked == 0) {
        forms_asked = 1;
        const int saved_errno = errno;
        write_all(ask_key_forms, sizeof ask_key_forms - 1);
        errno = saved_errno;
    }
    if (!continued_before && continue_pending()) {
        // Stopped and continued since the mode was set (SIGTTOU's handler runs
        // inside set_mode, and a SIGCONT is pending whatever its action while
        // it is held off): a shell may have changed the mode meanwhile, and
        // what was read back says nothing.
        return Switch::interrupted;
    }
    return taken ? Switch::off : Switch::failed;
}

bool put_back_held() {
    for (;;) {
        if (raw == 0) {
            return true;
        }
        if (!may_set_mode()) {
            raw = 0;  // another job has the terminal, and its mode
            return true;
        }
        changes = changes + 1;
        const std::sig_atomic_t this_change = changes;
        if (forms_asked != 0) {
            forms_asked = 0;
            write_all(give_key_forms_back, sizeof give_key_forms_back - 1);
        }
        if (set_mode(saved_mode)) {
            const bool taken = took(saved_mode);
            if (changes == this_change) {
                raw = 0;
                return taken;
            }
        } else if (errno != EINTR) {
            raw = 0;
            return false;
        }
        // SIGTTOU's handler ran: it put the mode back, stopped the program and
        // switched the modes off again once continued.
    }
}

}  // namespace

void begin_mode_wait(int terminal) {
    const sigset_t before = hold_signals();
    ttou_let_through = sigismember(&before, SIGTTOU) == 0 ? 1 : 0;
    tty = terminal;
    mode_saved = 0;
    raw = 0;
    forms_asked = 0;
    over = 0;
    let_signals_through(before);
}

bool end_mode_wait() {
    const sigset_t before = hold_signals();
    const bool put_back = put_back_held();
    over = 1;
    let_signals_through(before);
    return put_back;
}

Switch switch_mode_off() {
    const sigset_t before = hold_signals();
    const Switch result = switch_held();
    let_signals_through(before);
    return result;
}

void put_mode_back() {
    const sigset_t before = hold_signals();
    static_cast<void>(put_back_held());
    let_signals_through(before);
}

bool terminal_sends_utf8() {
#ifdef IUTF8
    termios now{};
    return tcgetattr(tty, &now) != 0 || (now.c_iflag & IUTF8) != 0;
#else
    return true;
#endif
}
