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

// The wait's states, and the events that move it between them. Each change of
// stage in this file is one of these rows, and is marked with the row's tag.
// The events are the calls of the functions in terminal_mode.hpp: begin
// (begin_mode_wait), set raw (set_raw_mode: the wait's start, and SIGCONT's
// handler or a stop's handler once continued), stop (restore_mode: a stop
// signal's handler before it stops, or a fatal signal's before it ends the
// program) and end (end_mode_wait).
//
//   stage      event        where            what is done                         next
//   ---------  -----------  ---------------  -----------------------------------  ------------
//   no_wait    begin                         SIGTTOU's action and the key forms   unsaved
//                                            the terminal knows noted             [begin]
//   unsaved    set raw      the foreground   the mode found saved, then raw mode  raw
//                                            set and the key forms requested      [save]
//   restored,  set raw      the foreground   what changed in the mode found       raw
//   raw                                      taken into the saved one, then as    [save]
//                                            above
//   raw        stop         the foreground   the key forms reset, the saved mode  restored
//                                            restored (taken or refused)          [restore]
//   raw        stop         the background   the key forms reset all the same;    restored
//                                            the saved mode restored where the    [background
//                                            terminal still has raw mode          restore]
//   any        end                           as a stop; in the background, where  no_wait
//                                            SIGTTOU stops the program, first     [end]
//                                            stopped until brought back
//
// The events that change no stage:
// - set raw with no wait under way (RawMode::no_wait), in the background
//   (RawMode::background), or where the mode cannot be read (RawMode::failed);
//   raw mode refused leaves the stage raw, the saved mode to be restored;
// - a stop in unsaved or restored: key forms still requested are reset;
// - a key read: nothing here; the driver stops a read from the background
//   (SIGTTIN), which is a stop;
// - SIGTTOU during the key forms' write: for its handler restore_mode and
//   set_raw_mode do nothing (Restore::put_off, RawMode::interrupted), and the
//   signal is sent again once the write is counted;
// - a stop and a continue, or a handler inside, between a look at the
//   terminal and a change made on it: set raw returns RawMode::interrupted to
//   be made again, and a stop or an end looks again itself.

// Every function in this namespace runs with every signal blocked but where it
// unblocks SIGTTOU itself (with_ttou_unblocked): the four functions at the end
// block them, and the two that everything else runs beneath, set_raw_mode and
// restore, take the guard as proof.
namespace {

enum Stage : int {
    no_wait,   // no wait under way: the handlers leave the terminal alone
    unsaved,   // under way, no mode saved yet: it has only been in the background
    restored,  // a mode saved, and the terminal has it again, or another job's
    raw,       // the terminal was set to raw mode: the saved mode is to be restored
};

// The state the wait shares with its signal handlers, and so kept here rather
// than on the stack. Both sides read and write it only with every signal
// blocked (SignalsBlocked), but for SIGTTOU, which set_mode and the key forms'
// write unblock on purpose: its handler may then run inside them, restore and
// set raw mode again; the callers tell that it ran, or that the program was
// stopped meanwhile, by interrupted_since. The fields a handler may change
// are sig_atomic_t, for the compiler's sake.
struct WaitState {
    // The terminal, the device's: written by begin and end alone, which only
    // the wait calls; read by both sides in between. -1 before and after.
    int tty = -1;
    // The mode to restore: written by set raw in the foreground (the wait's
    // or a handler's), with every signal blocked and SIGTTOU too.
    termios saved_mode{};
    volatile std::sig_atomic_t stage = no_wait;
    // The generation: counts the calls that set raw mode or restore, so that
    // one can tell that a handler ran inside one.
    volatile std::sig_atomic_t generation = 0;
    // One bit for each key form (key_forms) the terminal has taken whole and
    // not yet reset. Kept from one wait to the next: kitty's is a push on a
    // stack, and is popped once for each push.
    volatile std::sig_atomic_t forms_requested = 0;
    // The key forms this terminal knows, from begin to end.
    std::sig_atomic_t forms_known = 0;
    // A key form went out in part: the terminal is inside a sequence, which a
    // CAN ends before anything more is written.
    volatile std::sig_atomic_t form_cut = 0;
    // Whether SIGTTOU was unblocked when the wait began; see
    // with_ttou_unblocked.
    std::sig_atomic_t ttou_unblocked = 0;
    // And whether it then stopped the program by default: a background end
    // may then wait to be brought back (end_mode_wait).
    std::sig_atomic_t ttou_stops = 0;
    // While the key forms are written: whether a SIGTTOU came meanwhile, to
    // be sent again after it (send_put_off_ttou).
    struct {
        volatile std::sig_atomic_t under_way = 0;
        volatile std::sig_atomic_t ttou_put_off = 0;
    } forms_write;
};

WaitState state;

// The key forms that tell every key of the table apart, requested while the
// terminal is raw, and how each is reset: kitty's progressive enhancement
// flag 1 ("disambiguate", a push on its stack, and the pop), xterm's
// modifyOtherKeys level 2 (and back to the terminal's own setting), and the
// application keypad (and the numeric one, the terminals' default: what a
// program may have set before the wait is not asked). The wait counts as
// requested only those the terminal took whole (write_forms).
//
// kitty's pop is taken by konsole for "restore the cursor" (SCORC), and
// qterminal, whose parser gives up at the '<', draws the 'u'. The cursor is
// saved before such a form is reset and restored after it (DECSC and DECRC,
// which every terminal knows): konsole's restore then lands where the cursor
// was, and qterminal's 'u' is drawn under the cursor, where the next text
// written covers it.
//
// The Linux console knows only the keypad's: kernels before 5.0 draw a CSI
// sequence with '>' or '<' after the CSI as text.
struct KeyForm {
    const char* request;
    const char* reset;
    bool keeps_cursor;  // its reset goes between a saved and a restored cursor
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

// The set of the forms (one bit each, as forms_requested) for which has is
// true.
template <typename Has>
std::sig_atomic_t forms_where(Has has) {
    std::sig_atomic_t set = 0;
    for (int i = 0; i < form_count; ++i) {
        if (has(key_forms[i], i)) {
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
        return forms_where([](const KeyForm& form, int) { return form.on_the_linux_console; });
    }
#else
    static_cast<void>(terminal);
#endif
    return forms_where([](const KeyForm&, int) { return true; });
}

// The input modes raw mode turns off. No break, parity or stripping games:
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

// A mode found after a stop may have been changed meanwhile, or may still be
// raw mode (SIGSTOP cannot be caught, so nothing restored the mode before it):
// what raw mode turns off is taken from the mode before the wait, the rest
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

bool continue_pending() {
    sigset_t pending{};
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// The moment a call that sets raw mode or restores looked at the terminal.
struct Mark {
    std::sig_atomic_t generation;
    bool continue_pending;
};

Mark mark() { return {state.generation, continue_pending()}; }

// The one rule for whether what was seen at the mark still holds: the program
// has not been stopped and continued (a SIGCONT is pending once continued,
// whatever its action, as long as it is blocked), and no handler has set raw
// mode or restored since (SIGTTOU's, inside set_mode or the key forms' write). The
// generation sees a handler whose stop the kernel discarded (a process group
// no shell waits for), which no SIGCONT tells of; the SIGCONT sees a stop no
// handler could catch. A SIGCONT already pending at the mark is one that a
// handler will act on once unblocked, and then looks again itself.
bool interrupted_since(const Mark& m) {
    return state.generation != m.generation || (!m.continue_pending && continue_pending());
}

// Makes the system call call with SIGTTOU unblocked, unless the caller blocked
// it: a program moved to the background since it looked (by a stop it cannot
// block, then a continue, or by the shell taking the terminal while it runs)
// is then stopped by the driver, instead of changing the mode of the job that
// has the terminal now, or writing to it where the terminal stops background
// writers (stty tostop). Its handler runs inside the call, which fails with
// EINTR. A SIGTTOU sent by another process while it was blocked runs the
// handler as it is unblocked, before the call: the handler has then restored
// and set raw mode again, key forms and all, and the call, decided on before, is
// not made (-1, EINTR). Inside the key forms' write the handler's work is put
// off instead (send_put_off_ttou). One that comes in the few instructions
// between this check and a change of the mode is the one case left unseen:
// the change decided on before is then made after the handler's.
template <typename Call>
auto with_ttou_unblocked(Call call) {
    if (state.ttou_unblocked == 0) {
        return call();
    }
    const std::sig_atomic_t generation = state.generation;
    decltype(call()) result = -1;
    int error = EINTR;
    {
        const SignalUnblocked ttou(SIGTTOU);
        if (state.generation == generation) {
            result = call();
            error = errno;
        }
    }
    errno = error;
    return result;
}

// At once rather than after the output drains and with pending input dropped
// (TCSAFLUSH): what was typed ahead stays for the key wait, what follows the
// key for the next reader, and a terminal that takes no output does not hold
// the mode up.
bool set_mode(const termios& mode) {
    return with_ttou_unblocked([&] { return tcsetattr(state.tty, TCSANOW, &mode); }) == 0;
}

// tcsetattr reports success when any part of the change took effect, so the
// mode is read back to be sure.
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
// job that writes during the wait as well.) The key forms' reset is written
// from the background too (reset_in_the_background): there only a stop and
// continue since the mark stands in the way.
enum class Writer { foreground, also_background };

bool may_write(Writer writer, const Mark& since) {
    return (writer == Writer::also_background || may_set_mode()) && !interrupted_since(since);
}

// A SIGTTOU that comes while the key forms are written, up to the write's
// return, cannot tell whether they went out, and its handler's restore would
// miss forms written but not yet counted, which set raw once continued
// would then request a second time. Its handler does nothing there
// (restore_mode, set_raw_mode), and the signal is sent again here, blocked,
// to be handled once the forms are counted: at the next call that unblocks
// it, or as the signals are unblocked. One the driver sent for a write from
// the background (stty tostop) stops the program there as before. A continue
// that came meanwhile (pending, since it is blocked) stands for the stop put
// off, as in the stop handlers: a stop signal sent would throw it away, and
// leave the program stopped with nobody to continue it.
void send_put_off_ttou() {
    if (state.forms_write.ttou_put_off != 0) {
        state.forms_write.ttou_put_off = 0;
        if (!continue_pending()) {
            kill(getpid(), SIGTTOU);
        }
    }
}

// How long the key forms wait for a terminal that takes no output now (Scroll
// Lock, a serial line's flow control, an emulator that hangs) before the wait
// goes on without them: long enough for a busy terminal to drain, short enough
// that the wait ends soon after its key all the same.
constexpr timeval output_wait{1, 0};

// Whether the terminal has room for output within output_wait. Every signal
// but SIGTTOU is blocked here, so nothing but that cuts the wait short.
bool room_within_output_wait() {
    timeval left = output_wait;
    fd_set room;
    FD_ZERO(&room);
    FD_SET(state.tty, &room);
    // A SIGTTOU handled inside ends the wait early, as if no room had come:
    // the write is then not made.
    const int n =
        with_ttou_unblocked([&] { return select(state.tty + 1, nullptr, &room, nullptr, &left); });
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
// due (blocked meanwhile) the write is not made, so that nothing is lost.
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
    const std::sig_atomic_t seen = alarms_seen;
    ssize_t n = -1;
    int error = 0;
    {
        const SignalUnblocked alarms(SIGALRM);
        n = with_ttou_unblocked([&] { return write(state.tty, text, size); });
        error = errno;
    }
    const bool alarm_due = alarm(callers_alarm) == 0;
    fcntl(state.tty, F_SETFL, flags);
    // An alarm of the write's that came after it, blocked: not the caller's.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM) == 1) {
        struct sigaction discard {};
        discard.sa_handler = SIG_IGN;
        sigaction(SIGALRM, &discard, nullptr);
    }
    sigaction(SIGALRM, &callers, nullptr);
    if (alarms_seen != seen && !alarm_due) {
        // Another process's SIGALRM cut the write short: sent again, blocked,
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
        return with_ttou_unblocked([&] { return write(state.tty, text, size); });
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

// The text of a write of key forms, and where each form ends in it.
struct FormsText {
    char text[32];
    std::size_t size;
    std::size_t ends[form_count];  // the size once form i is in (or passed over)
};

// Each form of the set, its request or its reset text, after a CAN where the
// last write was cut inside a form; a reset of kitty's form between
// keep_cursor and cursor_back.
FormsText forms_text(std::sig_atomic_t forms, bool request) {
    FormsText out{};
    const auto append = [&](const char* part) {
        while (*part != '\0') {
            out.text[out.size++] = *part++;
        }
    };
    if (state.form_cut != 0) {
        append(cancel);
    }
    const bool cursor_kept =
        !request &&
        (forms & forms_where([](const KeyForm& form, int) { return form.keeps_cursor; })) != 0;
    if (cursor_kept) {
        append(keep_cursor);
    }
    for (int i = 0; i < form_count; ++i) {
        if ((forms & (1 << i)) != 0) {
            append(request ? key_forms[i].request : key_forms[i].reset);
        }
        out.ends[i] = out.size;
    }
    if (cursor_kept) {
        append(cursor_back);
    }
    return out;
}

// The write of the key forms, with a SIGTTOU that comes meanwhile put off
// until it is over (send_put_off_ttou).
ssize_t write_with_ttou_put_off(const FormsText& out, Writer writer, const Mark& since) {
    state.forms_write.under_way = 1;
    const ssize_t n = write_as_taken(out.text, out.size, writer, since);
    state.forms_write.under_way = 0;
    send_put_off_ttou();
    return n;
}

// The forms of the set that went out whole in the first taken bytes of out;
// notes whether the write stopped inside one (form_cut).
std::sig_atomic_t forms_taken(std::sig_atomic_t forms, const FormsText& out, ssize_t n) {
    const std::size_t taken = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (taken > 0) {
        const bool at_a_form_end =
            std::find(out.ends, out.ends + form_count, taken) != out.ends + form_count;
        state.form_cut = taken < out.size && !at_a_form_end ? 1 : 0;
    }
    return forms & forms_where([&](const KeyForm&, int i) { return out.ends[i] <= taken; });
}

// Writes the forms of the set (one bit each, as forms_requested), each its
// request or its reset, in one write, as far as the terminal takes it
// (write_as_taken): the descriptor does not block (the device opens it so),
// since the terminal's output may be suspended. Returns the forms that went
// out whole. Async-signal-safe.
std::sig_atomic_t write_forms(std::sig_atomic_t forms, bool request, Writer writer,
                              const Mark& since) {
    const FormsText out = forms_text(forms, request);
    if (out.size == 0) {
        return 0;  // nothing to write, not even a CAN
    }
    return forms_taken(forms, out, write_with_ttou_put_off(out, writer, since));
}

// Requests the key forms not yet requested; one that does not go out whole is
// not counted as requested.
void request_key_forms(const Mark& since) {
    state.forms_requested =
        state.forms_requested |
        write_forms(state.forms_known & ~state.forms_requested, true, Writer::foreground, since);
}

// Resets the key forms requested; one that does not go out whole stays
// requested, to be reset at the next chance.
void reset_key_forms(Writer writer, const Mark& since) {
    state.forms_requested =
        state.forms_requested & ~write_forms(state.forms_requested, false, writer, since);
}

// Reads the mode found in the foreground and saves the mode to restore: the
// first mode found is the one, never one read from the background, which is
// the mode of the job at the terminal; after a stop, what changed in it.
RawMode save_mode(const Mark& start) {
    termios found{};
    if (tcgetattr(state.tty, &found) != 0) {
        return RawMode::failed;
    }
    if (interrupted_since(start)) {
        return RawMode::interrupted;  // found may be the mode of the job that took over
    }
    state.saved_mode = state.stage == unsaved ? found : with_changes(state.saved_mode, found);
    state.stage = raw;  // [save]
    return RawMode::set;
}

// Sets raw mode from the saved mode, and reads it back.
RawMode set_and_check_raw_mode(const Mark& start) {
    const termios mode = raw_mode(state.saved_mode);
    if (!set_mode(mode)) {
        return errno == EINTR ? RawMode::interrupted : RawMode::failed;
    }
    const bool taken = took(mode);
    if (interrupted_since(start)) {
        // Stopped and continued since the foreground was asked: a shell may
        // have changed the mode meanwhile, and what was read back says
        // nothing.
        return RawMode::interrupted;
    }
    if (!taken && !may_set_mode()) {
        // Nor where the shell took the terminal and set its own mode after the
        // change (Ctrl+Z stops the job's other processes at once, while this
        // one blocks the stop): the terminal is another job's now.
        return RawMode::background;
    }
    return taken ? RawMode::set : RawMode::failed;
}

// Set raw, with every signal blocked: saves the mode, sets raw mode and
// requests the key forms.
RawMode set_raw_mode(const SignalsBlocked& /*blocked*/) {
    state.generation = state.generation + 1;
    // Before the foreground is asked: a stop right after the answer must show.
    const Mark start = mark();
    if (state.stage == no_wait) {
        return RawMode::no_wait;
    }
    if (!may_set_mode()) {
        return RawMode::background;
    }
    RawMode result = save_mode(start);
    if (result == RawMode::set) {
        result = set_and_check_raw_mode(start);
    }
    if (result != RawMode::set) {
        return result;
    }
    // A stop during the request needs no second try: continued in the
    // background, the read that follows stops the program again.
    request_key_forms(start);
    return RawMode::set;
}

// Another job has the terminal. Left requested, the key forms garble the keys
// it reads (Ctrl+C comes as CSI 99;5u in kitty, CSI 27;5;99~ in xterm), so
// their reset is written all the same: the one write made from the
// background. Where the terminal still has raw mode, nobody else will restore
// the saved mode (dash sets no mode of its own when a job stops): it is set
// from the background, with SIGTTOU blocked so that the driver takes it. A
// mode of the other job's own (bash's line editor) is left alone.
void reset_in_the_background(const Mark& since) {
    reset_key_forms(Writer::also_background, since);
    if (state.stage != raw) {
        return;
    }
    termios now{};
    if (tcgetattr(state.tty, &now) == 0 && same_input_mode(now, raw_mode(state.saved_mode)) &&
        !interrupted_since(since)) {
        static_cast<void>(tcsetattr(state.tty, TCSANOW, &state.saved_mode));
    }
    state.stage = restored;  // [background restore]
}

// Where the program is in the background with something to restore, and the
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

// What one look at restoring came to.
enum class Step {
    done,         // nothing is left to restore
    refused,      // the terminal did not take the saved mode
    interrupted,  // stopped and continued, or a handler ran inside: look again
};

// Resets the key forms and restores the saved mode, in the foreground.
Step restore_in_the_foreground(const Mark& start) {
    reset_key_forms(Writer::foreground, start);
    if (interrupted_since(start)) {
        return Step::interrupted;
    }
    if (state.stage != raw) {
        return Step::done;
    }
    const bool set = set_mode(state.saved_mode);
    if (!set && errno == EINTR) {
        return Step::interrupted;  // SIGTTOU's handler ran inside
    }
    const bool taken = set && took(state.saved_mode);
    if (set && interrupted_since(start)) {
        return Step::interrupted;
    }
    state.stage = restored;  // [restore]
    // A mode read back from another job's terminal is that job's.
    return set && (taken || !may_set_mode()) ? Step::done : Step::refused;
}

// One look: what the wait changed, restored where the program is.
Step restore_once(const Mark& start, bool wait_if_background) {
    if (state.stage != raw && state.forms_requested == 0) {
        return Step::done;
    }
    if (may_set_mode()) {
        return restore_in_the_foreground(start);
    }
    if (wait_if_background && stopped_until_brought_back()) {
        return Step::interrupted;
    }
    reset_in_the_background(start);
    return interrupted_since(start) ? Step::interrupted : Step::done;
}

// What restore came to.
struct Restoring {
    bool taken;        // false where the terminal refused the saved mode
    bool interrupted;  // stopped and continued, or a handler ran, on the way
};

// Restores what the wait changed, with every signal blocked, looking again
// after every interruption.
Restoring restore(const SignalsBlocked& /*blocked*/, bool wait_if_background) {
    bool interrupted = false;
    for (;;) {
        state.generation = state.generation + 1;
        const Step step = restore_once(mark(), wait_if_background);
        if (step != Step::interrupted) {
            return {step == Step::done, interrupted};
        }
        interrupted = true;
    }
}

}  // namespace

void begin_mode_wait(int terminal) {
    const SignalsBlocked blocked;
    struct sigaction ttou {};
    sigaction(SIGTTOU, nullptr, &ttou);
    state.ttou_unblocked = blocked.was_blocked(SIGTTOU) ? 0 : 1;
    state.ttou_stops = state.ttou_unblocked != 0 && ttou.sa_handler == SIG_DFL ? 1 : 0;
    state.tty = terminal;
    state.forms_known = forms_known(terminal);
    state.stage = unsaved;  // [begin]
}

bool end_mode_wait() {
    const SignalsBlocked blocked;
    const bool taken = restore(blocked, true).taken;
    state.stage = no_wait;  // [end]
    state.tty = -1;
    return taken;
}

RawMode set_raw_mode() {
    const SignalsBlocked blocked;
    // Called inside the key forms' write only by SIGTTOU's handler, whose
    // signal is sent again (send_put_off_ttou).
    if (state.forms_write.under_way != 0) {
        return RawMode::interrupted;
    }
    return set_raw_mode(blocked);
}

Restore restore_mode() {
    const SignalsBlocked blocked;
    if (state.forms_write.under_way != 0) {
        state.forms_write.ttou_put_off = 1;
        return Restore::put_off;
    }
    return restore(blocked, false).interrupted ? Restore::interrupted : Restore::done;
}
