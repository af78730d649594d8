#include "console/posix/terminal_mode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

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

}  // namespace

// Keeps the terminal off descriptors 0 to 2: were standard output closed, a
// later flush must not land on the terminal. select watches descriptors below
// FD_SETSIZE only: with every one of those taken, there is no terminal to use.
bool open_terminal() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    if (fd >= FD_SETSIZE) {
        close(fd);
        fd = -1;
    }
    tty = fd;
    return tty >= 0;
}

void close_terminal() {
    close(tty);
    tty = -1;
}

int terminal() { return tty; }

bool save_mode() { return tcgetattr(tty, &saved_mode) == 0; }

// Switches the input modes off, unless the program is in the background: there
// it leaves the terminal alone, and its read is stopped by SIGTTIN until a
// shell brings it to the foreground (the SIGCONT handler then switches the
// modes off), or fails where the system refuses a background read. A handler
// may put the mode back, stop the program and take the mode afresh at any
// point: the switch is tried again until no handler ran during it.
bool enter_raw_mode_checked(const sigset_t& held_off) {
    for (;;) {
        sigset_t before{};
        pthread_sigmask(SIG_BLOCK, &held_off, &before);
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

bool leave_raw_mode_checked() {
    if (raw == 0) {
        return true;
    }
    raw = 0;
    return !may_set_mode() || set_mode_checked(saved_mode);
}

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
