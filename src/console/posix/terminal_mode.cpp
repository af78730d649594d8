#include "console/posix/terminal_mode.hpp"

#include "console/posix/signals.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>
#if __has_include(<linux/kd.h>)
#include <linux/kd.h>
#endif

namespace {

// Where the wait is.
enum Stage : int {
    no_wait,     // no wait under way: the handlers leave the terminal alone
    unsaved,     // under way, no mode saved yet: it has only been in the background
    given_back,  // a mode saved, and the terminal has it again, or another job's
    switched,    // the input modes are off: the saved mode is to be put back
};

// The state the wait shares with its signal handlers, and so kept here rather
// than on the stack. Both sides read and write it only with every signal held
// off (hold_signals to let_signals_through). The one exception is SIGTTOU,
// which set_mode and write_forms let through on purpose: its handler may then
// run inside set_mode, and put back and switch again; the callers tell that it
// ran, or that the program was stopped meanwhile, by interrupted_since. Inside
// write_forms the handler's work is put off until the forms are counted. The
// fields that change are sig_atomic_t all the same, for the compiler's sake.
struct WaitState {
    int tty = -1;          // the terminal, the device's, from begin to end; -1 after
    termios saved_mode{};  // the mode to put back, from the first switch in the foreground
    volatile std::sig_atomic_t stage = no_wait;
    // Counts the switches and puttings back, so that one can tell that a
    // handler ran inside it.
    volatile std::sig_atomic_t changes = 0;
    // One bit for each key form (key_forms) the terminal has taken whole and
    // not yet given back. Kept from one wait to the next: kitty's is a push on
    // a stack, and is popped once for each push.
    volatile std::sig_atomic_t forms_asked = 0;
    // The forms this terminal knows, from begin to end.
    std::sig_atomic_t forms_known = 0;
    // A key form went out in part: the terminal is inside a sequence, which a
    // CAN ends before anything more is written.
    volatile std::sig_atomic_t cut = 0;
    // Whether SIGTTOU was let through when the wait began; see
    // with_ttou_let_through.
    volatile std::sig_atomic_t ttou_let_through = 0;
    // And whether it then stopped the program by default: a background end
    // may then wait to be brought back (end_mode_wait).
    volatile std::sig_atomic_t ttou_stops = 0;
    // The key forms are being written with SIGTTOU let through, and a SIGTTOU
    // came meanwhile; see write_forms.
    volatile std::sig_atomic_t writing_forms = 0;
    volatile std::sig_atomic_t ttou_put_off = 0;
};

WaitState state;

// The key forms that tell every key of the table apart, asked for with the
// input modes off, and how each is undone: kitty's progressive enhancement
// flag 1 ("disambiguate", a push on its stack, and the pop), xterm's
// modifyOtherKeys level 2 (and back to the terminal's own setting), and the
// application keypad (and the numeric one, the terminals' default: what a
// program may have set before the wait is not asked, see docs/key-wait.md).
// The wait counts as asked only those the terminal took whole (write_forms).
//
// kitty's pop is taken by konsole for "restore the cursor" (SCORC), and
// qterminal, whose parser gives up at the '<', draws the 'u'. The cursor is
// saved before such a form is given back and restored after it (DECSC and
// DECRC, which every terminal knows): konsole's restore then lands where the
// cursor was, and qterminal's 'u' is drawn under the cursor, where the next
// text written covers it.
//
// The Linux console knows only the keypad's: kernels before 5.0 draw a CSI
// sequence with '>' or '<' after the CSI as text.
struct KeyForm {
    const char* ask;
    const char* give_back;
    bool keeps_cursor;  // its undoing goes between a saved and a restored cursor
    // Read in forms_known's lambda, which the checker does not see.
    // cppcheck-suppress unusedStructMember
    bool on_the_linux_console;
};
constexpr KeyForm key_forms[] = {
    {"\x1b[>1u", "\x1b[<u", true, false},
    {"\x1b[>4;2m", "\x1b[>4m", false, false},
    {"\x1b=", "\x1b>", false, true},
};
constexpr int form_count = sizeof key_forms / sizeof key_forms[0];

// The set of the forms (one bit each, as forms_asked) for which has is true.
template <typename Has>
std::sig_atomic_t forms_where(Has has) {
    std::sig_atomic_t set = 0;
    for (int i = 0; i < form_count; ++i) {
        if (has(key_forms[i])) {
            set |= 1 << i;
        }
    }
    return set;
}

// Cancels a sequence under way (ECMA-48's CAN).
constexpr char cancel[] = "\x18";

constexpr char keep_cursor[] = "\0337";  // ESC 7
constexpr char cursor_back[] = "\0338";  // ESC 8

// The key forms the terminal knows: all of them, but on the Linux console, a
// virtual terminal, which only it answers KDGKBTYPE (the keyboard's type).
std::sig_atomic_t forms_known(int terminal) {
#ifdef KDGKBTYPE
    char keyboard = 0;
    if (ioctl(terminal, KDGKBTYPE, &keyboard) == 0) {
        return forms_where([](const KeyForm& form) { return form.on_the_linux_console; });
    }
#else
    static_cast<void>(terminal);
#endif
    return forms_where([](const KeyForm&) { return true; });
}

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
// read; a BSD driver toggles FLUSHO on VDISCARD (Ctrl+O), which may be typed
// between a change and its read back.
#ifdef PENDIN
constexpr auto pending_input_flag = static_cast<tcflag_t>(PENDIN);
#else
constexpr tcflag_t pending_input_flag = 0;
#endif
#ifdef FLUSHO
constexpr auto discarding_output_flag = static_cast<tcflag_t>(FLUSHO);
#else
constexpr tcflag_t discarding_output_flag = 0;
#endif
constexpr tcflag_t driver_state = pending_input_flag | discarding_output_flag;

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
    const pid_t foreground = tcgetpgrp(state.tty);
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

// The moment a switch or a putting back looked at the terminal.
struct Mark {
    std::sig_atomic_t changes;
    bool continue_pending;
};

Mark mark() { return {state.changes, continue_pending()}; }

// The one rule for whether what was seen at the mark still holds: the program
// has not been stopped and continued (a SIGCONT is pending once continued,
// whatever its action, as long as it is held off), and no handler has switched
// or put back since (SIGTTOU's, inside set_mode or write_forms). The count
// sees a handler whose stop the kernel discarded (a process group no shell
// waits for), which no SIGCONT tells of; the SIGCONT sees a stop no handler
// could catch. A SIGCONT already pending at the mark is one that a handler
// will act on once let through, and then looks again itself.
bool interrupted_since(const Mark& m) {
    return state.changes != m.changes || (!m.continue_pending && continue_pending());
}

// Makes the system call call with SIGTTOU let through, unless the caller held
// it off: a program moved to the background since it looked (by a stop it
// cannot hold off, then a continue, or by the shell taking the terminal while
// it runs) is then stopped by the driver, instead of changing the mode of the
// job that has the terminal now, or writing to it where the terminal stops
// background writers (stty tostop). Its handler runs inside the call, which
// fails with EINTR. A SIGTTOU sent by another process while it was held off
// runs the handler as it is let through, before the call: the handler has then
// put back and switched again, key forms and all, and the call, decided on
// before, is not made (-1, EINTR). Inside the key forms' write the handler's
// work is put off instead (send_put_off_ttou). One that comes in the few
// instructions between this check and a change of the mode is the one case
// left unseen: the change decided on before is then made after the handler's.
template <typename Call>
auto with_ttou_let_through(Call call) {
    if (state.ttou_let_through == 0) {
        return call();
    }
    const sigset_t ttou = just(SIGTTOU);
    const std::sig_atomic_t changes = state.changes;
    pthread_sigmask(SIG_UNBLOCK, &ttou, nullptr);
    decltype(call()) result = -1;
    int error = EINTR;
    if (state.changes == changes) {
        result = call();
        error = errno;
    }
    pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
    errno = error;
    return result;
}

// At once rather than after the output drains and with pending input dropped
// (TCSAFLUSH): what was typed ahead stays for the key wait, what follows the
// key for the next reader, and a terminal that takes no output does not hold
// the mode up.
bool set_mode(const termios& mode) {
    return with_ttou_let_through([&] { return tcsetattr(state.tty, TCSANOW, &mode); }) == 0;
}

// tcsetattr reports success when any part of the change took effect, so the mode
// is read back to be sure.
bool took(const termios& mode) {
    termios now{};
    return tcgetattr(state.tty, &now) == 0 && same_input_mode(now, mode);
}

// Whether text may be written to the terminal now: the program is in its
// foreground (or may set its mode), and has not been stopped and continued
// since the mark. Asked right before the write, which leaves one window no
// program can close without the driver's help: the shell taking the terminal,
// or a stop, between this and the write. (The driver would refuse a
// background write under TOSTOP, but that would stop every other background
// job that writes during the wait as well.) The undoing of the key forms is
// written from the background too (give_back_in_the_background): there only
// a stop and continue since the mark stands in the way.
enum class Writer { foreground, also_background };

bool may_write(Writer writer, const Mark& since) {
    return (writer == Writer::also_background || may_set_mode()) && !interrupted_since(since);
}

// A SIGTTOU that comes while the key forms are written, up to the write's
// return, cannot tell whether they went out, and its handler's putting back
// would miss forms written but not yet counted, which the switch once continued
// would then ask for a second time. Its handler does nothing there
// (put_mode_back, switch_mode_off), and the signal is sent again here, held
// off, to be handled once the forms are counted: at the next call that lets it
// through, or as the signals are let through. One the driver sent for a write
// from the background (stty tostop) stops the program there as before. A
// continue that came meanwhile (pending, since it is held off) stands for the
// stop put off, as in the stop handlers: a stop signal sent would throw it
// away, and leave the program stopped with nobody to continue it.
void send_put_off_ttou() {
    if (state.ttou_put_off != 0) {
        state.ttou_put_off = 0;
        if (!continue_pending()) {
            kill(getpid(), SIGTTOU);
        }
    }
}

// Whether a write that stopped after taken bytes stopped between two forms.
bool is_form_end(const std::size_t (&ends)[form_count], std::size_t taken) {
    return std::find(ends, ends + form_count, taken) != ends + form_count;
}

// How long the key forms wait for a terminal that takes no output now (Scroll
// Lock, a serial line's flow control, an emulator that hangs) before the wait
// goes on without them: long enough for a busy terminal to drain, short enough
// that the wait ends soon after its key all the same.
constexpr timeval output_wait{1, 0};

// Whether the terminal has room for output within output_wait. Every signal
// but SIGTTOU is held off here, so nothing but that cuts the wait short.
bool room_within_output_wait() {
    timeval left = output_wait;
    fd_set room;
    FD_ZERO(&room);
    FD_SET(state.tty, &room);
    // A SIGTTOU handled inside ends the wait early, as if no room had come:
    // the write is then not made.
    const int n = with_ttou_let_through(
        [&] { return select(state.tty + 1, nullptr, &room, nullptr, &left); });
    return n > 0;
}

volatile std::sig_atomic_t alarms_seen = 0;

extern "C" void cut_the_write_short(int /*signal_number*/) { alarms_seen = alarms_seen + 1; }

// A write that waits for the terminal, for output_wait at most, where another
// process holds the terminal for its own writes: the driver refuses a write
// that does not wait (EAGAIN) for as long as another waits for room, which a
// busy writer (yes, a build's output) does nearly all the time, while a write
// that waits takes its turn. The descriptor waits for this write alone, and
// the alarm that bounds it is the caller's again afterwards: its action, and
// its time left, delayed by the write. Where the caller's SIGALRM is already
// due (held off meanwhile) the write is not made, so that nothing is lost.
ssize_t write_in_turn(const char* text, std::size_t size) {
    sigset_t pending{};
    const int flags = fcntl(state.tty, F_GETFL);
    if (flags < 0 || sigpending(&pending) != 0 || sigismember(&pending, SIGALRM) == 1) {
        errno = EAGAIN;
        return -1;
    }
    struct sigaction cut {};
    cut.sa_handler = cut_the_write_short;  // no SA_RESTART: the write ends with EINTR
    sigemptyset(&cut.sa_mask);
    struct sigaction callers {};
    sigaction(SIGALRM, &cut, &callers);
    fcntl(state.tty, F_SETFL, flags & ~O_NONBLOCK);
    const unsigned callers_alarm = alarm(static_cast<unsigned>(output_wait.tv_sec));
    const sigset_t alarm_set = just(SIGALRM);
    const std::sig_atomic_t seen = alarms_seen;
    pthread_sigmask(SIG_UNBLOCK, &alarm_set, nullptr);
    const ssize_t n = with_ttou_let_through([&] { return write(state.tty, text, size); });
    const int error = errno;
    pthread_sigmask(SIG_BLOCK, &alarm_set, nullptr);
    const bool alarm_due = alarm(callers_alarm) == 0;
    fcntl(state.tty, F_SETFL, flags);
    // An alarm of the write's that came after it, held off: not the caller's.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM) == 1) {
        struct sigaction discard {};
        discard.sa_handler = SIG_IGN;
        sigaction(SIGALRM, &discard, nullptr);
    }
    sigaction(SIGALRM, &callers, nullptr);
    if (alarms_seen != seen && !alarm_due) {
        // Another process's SIGALRM cut the write short: sent again, held off,
        // for the caller's action.
        kill(getpid(), SIGALRM);
    }
    errno = error;
    return n;
}

// Writes text to the terminal as far as it takes it, waiting for it where
// needed: told apart by what the terminal does, a write refused at once is
// tried again once the terminal has room (it took no output for a while), and
// once more in turn with other writers where it had room but still refused
// (another process held it). A terminal that has no room within output_wait
// takes no output: nothing is written. Asked again before each try whether the
// write may be made. Async-signal-safe.
ssize_t write_as_taken(const char* text, std::size_t size, Writer writer, const Mark& since) {
    const auto write_now = [&] {
        return with_ttou_let_through([&] { return write(state.tty, text, size); });
    };
    if (!may_write(writer, since)) {
        return -1;
    }
    ssize_t n = write_now();
    if (n >= 0 || errno != EAGAIN || !room_within_output_wait() || !may_write(writer, since)) {
        return n;
    }
    n = write_now();
    if (n >= 0 || errno != EAGAIN || !may_write(writer, since)) {
        return n;
    }
    return write_in_turn(text, size);
}

// Writes the forms of the set (one bit each, as forms_asked), each its ask or
// its give_back text, in one write, as far as the terminal takes it
// (write_as_taken): the descriptor does not block (the device opens it so),
// since the terminal's output may be suspended. Kitty's form is given back
// between keep_cursor and cursor_back. Returns the forms that went out whole.
// One cut short leaves the terminal inside a sequence, which a CAN ends before
// the next write. Async-signal-safe.
std::sig_atomic_t write_forms(std::sig_atomic_t forms, bool ask, Writer writer, const Mark& since) {
    char text[32];
    std::size_t size = 0;
    std::size_t ends[form_count] = {};
    const auto append = [&](const char* part) {
        while (*part != '\0') {
            text[size++] = *part++;
        }
    };
    if (state.cut != 0) {
        append(cancel);
    }
    const bool cursor_kept =
        !ask && (forms & forms_where([](const KeyForm& form) { return form.keeps_cursor; })) != 0;
    if (cursor_kept) {
        append(keep_cursor);
    }
    for (int i = 0; i < form_count; ++i) {
        if ((forms & (1 << i)) != 0) {
            append(ask ? key_forms[i].ask : key_forms[i].give_back);
        }
        ends[i] = size;
    }
    if (cursor_kept) {
        append(cursor_back);
    }
    if (size == 0) {
        return 0;  // nothing to write, not even a CAN
    }
    state.writing_forms = 1;
    const ssize_t n = write_as_taken(text, size, writer, since);
    state.writing_forms = 0;
    send_put_off_ttou();
    const std::size_t taken = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (taken > 0) {
        state.cut = taken < size && !is_form_end(ends, taken) ? 1 : 0;
    }
    std::sig_atomic_t whole = 0;
    for (int i = 0; i < form_count; ++i) {
        if ((forms & (1 << i)) != 0 && ends[i] <= taken) {
            whole |= 1 << i;
        }
    }
    return whole;
}

// Asks for the key forms not yet asked; one that does not go out whole is
// not counted as asked.
void ask_key_forms(const Mark& since) {
    state.forms_asked = state.forms_asked | write_forms(state.forms_known & ~state.forms_asked,
                                                        true, Writer::foreground, since);
}

// Gives back the key forms asked; one that does not go out whole stays asked,
// to be given back at the next chance.
void give_key_forms_back(Writer writer, const Mark& since) {
    state.forms_asked = state.forms_asked & ~write_forms(state.forms_asked, false, writer, since);
}

// Reads the mode found in the foreground and saves the mode to put back: the
// first mode found is the one, never one read from the background, which is
// the mode of the job at the terminal; after a stop, what changed in it.
Switch save_mode_found(const Mark& start) {
    termios found{};
    if (tcgetattr(state.tty, &found) != 0) {
        return Switch::failed;
    }
    if (interrupted_since(start)) {
        return Switch::interrupted;  // found may be the mode of the job that took over
    }
    state.saved_mode = state.stage == unsaved ? found : with_changes(state.saved_mode, found);
    state.stage = switched;
    return Switch::off;
}

// Sets the wait's mode from the saved one, and reads it back.
Switch set_input_modes_off(const Mark& start) {
    const termios off = raw_mode(state.saved_mode);
    if (!set_mode(off)) {
        return errno == EINTR ? Switch::interrupted : Switch::failed;
    }
    const bool taken = took(off);
    if (interrupted_since(start)) {
        // Stopped and continued since the foreground was asked: a shell may
        // have changed the mode meanwhile, and what was read back says
        // nothing.
        return Switch::interrupted;
    }
    if (!taken && !may_set_mode()) {
        // Nor where the shell took the terminal and set its own mode after the
        // change (Ctrl+Z stops the job's other processes at once, while this
        // one holds the stop off): the terminal is another job's now.
        return Switch::background;
    }
    return taken ? Switch::off : Switch::failed;
}

Switch switch_off() {
    state.changes = state.changes + 1;
    // Before the foreground is asked: a stop right after the answer must show.
    const Mark start = mark();
    if (state.stage == no_wait || !may_set_mode()) {
        return Switch::background;  // a later read stops the program until it is brought back
    }
    Switch result = save_mode_found(start);
    if (result == Switch::off) {
        result = set_input_modes_off(start);
    }
    if (result != Switch::off) {
        return result;
    }
    // A stop during the request needs no second switch: continued in the
    // background, the read that follows stops the program again.
    ask_key_forms(start);
    return Switch::off;
}

// Whether the wait changed anything that is to be put back.
bool anything_to_put_back() { return state.stage == switched || state.forms_asked != 0; }

// Another job has the terminal. Left asked, the key forms garble the keys it
// reads (Ctrl+C comes as CSI 99;5u in kitty, CSI 27;5;99~ in xterm), so their
// undoing is written all the same: the one write made from the background.
// Where the terminal still has the wait's own mode, nobody else will put the
// saved mode back (dash sets no mode of its own when a job stops): it is set
// from the background, with SIGTTOU held off so that the driver takes it. A
// mode of the other job's own (bash's line editor) is left alone.
void give_back_in_the_background(const Mark& since) {
    give_key_forms_back(Writer::also_background, since);
    if (state.stage != switched) {
        return;
    }
    termios now{};
    if (tcgetattr(state.tty, &now) == 0 && same_input_mode(now, raw_mode(state.saved_mode)) &&
        !interrupted_since(since)) {
        static_cast<void>(tcsetattr(state.tty, TCSANOW, &state.saved_mode));
    }
    state.stage = given_back;
}

// Where the program is in the background with something to put back, and the
// end of the wait may wait for it: asks the driver to set the mode it finds,
// which changes nothing but, from the background, makes the driver stop the
// program (SIGTTOU) until it is brought back. True when it is worth looking
// again: it was stopped, or is in the foreground by now; false where the
// driver did not stop it (an orphaned process group, or SIGTTOU not the
// wait's).
bool stopped_until_brought_back() {
    termios now{};
    if (state.ttou_stops == 0 || tcgetattr(state.tty, &now) != 0) {
        return false;
    }
    return set_mode(now) || errno == EINTR;
}

// Puts back what the wait changed; false when putting the mode back fails.
// stopped is set when the program was stopped and continued meanwhile.
bool put_back(bool wait_if_background, bool& stopped) {
    for (;;) {
        state.changes = state.changes + 1;
        const Mark start = mark();
        if (!anything_to_put_back()) {
            return true;
        }
        if (!may_set_mode()) {
            if (wait_if_background && stopped_until_brought_back()) {
                stopped = true;
                continue;
            }
            give_back_in_the_background(start);
            if (interrupted_since(start)) {
                stopped = true;
                continue;
            }
            return true;
        }
        give_key_forms_back(Writer::foreground, start);
        if (interrupted_since(start)) {
            stopped = true;
            continue;
        }
        if (state.stage != switched) {
            return true;
        }
        if (set_mode(state.saved_mode)) {
            const bool taken = took(state.saved_mode);
            // SIGTTOU's handler may have run inside set_mode, which the
            // checker cannot see.
            // cppcheck-suppress knownConditionTrueFalse
            if (!interrupted_since(start)) {
                state.stage = given_back;
                // A mode read back from another job's terminal is that job's.
                return taken || !may_set_mode();
            }
        } else if (errno != EINTR) {
            state.stage = given_back;
            return false;
        }
        // SIGTTOU's handler ran inside, or the program was stopped and
        // continued: look again.
        stopped = true;
    }
}

}  // namespace

void begin_mode_wait(int terminal) {
    const sigset_t before = hold_signals();
    struct sigaction ttou {};
    sigaction(SIGTTOU, nullptr, &ttou);
    state.ttou_let_through = sigismember(&before, SIGTTOU) == 0 ? 1 : 0;
    state.ttou_stops = state.ttou_let_through != 0 && ttou.sa_handler == SIG_DFL ? 1 : 0;
    state.tty = terminal;
    state.forms_known = forms_known(terminal);
    state.stage = unsaved;
    let_signals_through(before);
}

bool end_mode_wait() {
    const sigset_t before = hold_signals();
    bool stopped = false;
    const bool put = put_back(true, stopped);
    state.stage = no_wait;
    state.tty = -1;
    let_signals_through(before);
    return put;
}

Switch switch_mode_off() {
    const sigset_t before = hold_signals();
    // Called inside the key forms' write only by SIGTTOU's handler, whose
    // signal is sent again (send_put_off_ttou).
    const Switch result = state.writing_forms != 0 ? Switch::interrupted : switch_off();
    let_signals_through(before);
    return result;
}

bool put_mode_back() {
    const sigset_t before = hold_signals();
    bool stopped = false;
    if (state.writing_forms != 0) {
        state.ttou_put_off = 1;
        stopped = true;  // so the handler does not stop now
    } else {
        static_cast<void>(put_back(false, stopped));
    }
    let_signals_through(before);
    return !stopped;
}
