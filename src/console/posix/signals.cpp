#include "console/posix/signals.hpp"

#include "console/posix/terminal_mode.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <unistd.h>

namespace {

// The signals caught, which the handlers block while each runs.
sigset_t caught{};

using Handler = void (*)(int);

void set_action(int signal_number, Handler handler, const sigset_t& mask, int flags,
                struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = flags;
    sigaction(signal_number, &action, previous);
}

sigset_t no_signals() {
    sigset_t none{};
    sigemptyset(&none);
    return none;
}

sigset_t just(int signal_number) {
    sigset_t set = no_signals();
    sigaddset(&set, signal_number);
    return set;
}

extern "C" void restore_and_die(int signal_number) {
    static_cast<void>(restore_mode());
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the program as soon as the handler returns.
    set_action(signal_number, SIG_DFL, no_signals(), 0, nullptr);
    static_cast<void>(std::raise(signal_number));
}

// The SIGCONTs that came while stop_unless_continued unblocked them.
volatile std::sig_atomic_t continues_seen = 0;

extern "C" void count_continue(int /*signal_number*/) { continues_seen = continues_seen + 1; }

// Stops the program by the default action of signal_number, which its handler
// blocks, unless a SIGCONT comes first (a shell that saw the job's other
// processes stop and was told fg at once). A stop signal throws away a SIGCONT
// pending when it is sent, so a look for one and then the stop would leave a
// window in which a continue is lost and the program stopped for good. Here
// the stop is sent first and stays pending, while SIGCONT is unblocked for a
// handler that counts it: one that came before runs that handler at once, one
// that comes after takes the pending stop away, as any continue does. A
// continue seen is sent again for its own action, which takes the stop away
// too. kill rather than raise: some C libraries' raise blocks every signal
// around the sending, where a SIGCONT would wait unseen and be thrown away.
void stop_unless_continued(int signal_number) {
    struct sigaction handler {};
    struct sigaction on_continue {};
    set_action(signal_number, SIG_DFL, no_signals(), 0, &handler);
    set_action(SIGCONT, count_continue, no_signals(), SA_ONSTACK, &on_continue);
    const std::sig_atomic_t seen = continues_seen;
    {
        const SignalUnblocked cont(SIGCONT);
        kill(getpid(), signal_number);
    }
    sigaction(SIGCONT, &on_continue, nullptr);
    if (continues_seen != seen) {
        kill(getpid(), SIGCONT);
    } else {
        // The stop, where it is still pending, taken as it is unblocked. An
        // orphaned process group is not stopped: the kernel discards the
        // signal and the wait goes on.
        const SignalUnblocked stop(signal_number);
    }
    sigaction(signal_number, &handler, nullptr);
}

extern "C" void stop_with_mode_back(int signal_number) {
    const int saved_errno = errno;
    // Where the terminal stopped the program while the mode was restored (the
    // shell took it meanwhile), that stop was this one: it is not made twice.
    if (restore_mode() == Restore::done) {
        stop_unless_continued(signal_number);
    }
    // Continued: raw mode again here, since SIGCONT may be the caller's to
    // handle; where it is the wait's, its handler sets it once more.
    static_cast<void>(set_raw_mode());
    errno = saved_errno;
}

extern "C" void continue_wait(int /*signal_number*/) {
    const int saved_errno = errno;
    static_cast<void>(set_raw_mode());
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
// stack restores the mode too. It is large enough for the signal frames of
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

}  // namespace

SignalsBlocked::SignalsBlocked() {
    sigset_t all{};
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

bool SignalsBlocked::was_blocked(int signal_number) const {
    return sigismember(&before_, signal_number) == 1;
}

SignalUnblocked::SignalUnblocked(int signal_number) : set_(just(signal_number)) {
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
}

SignalUnblocked::~SignalUnblocked() { pthread_sigmask(SIG_BLOCK, &set_, nullptr); }

// Catches the signals whose action is the default. Those ignored since the
// program started (nohup, a background job of a non-interactive shell) stay
// ignored, and those handled by the caller stay handled. Each handler blocks
// all of them, and so runs inside no other, but for SIGTTOU's: the mode's room
// unblocks SIGTTOU while it sets the mode or writes to the terminal, so
// that a handler that finds itself in the background is stopped there.
void catch_signals() {
    sigemptyset(&caught);
    for (int s = 1; s <= last_signal; ++s) {
        if (handler_for(s) != nullptr && sigaction(s, nullptr, &previous_actions[s]) == 0 &&
            previous_actions[s].sa_handler == SIG_DFL) {
            sigaddset(&caught, s);
        }
    }
    use_handler_stack();
    for (int s = 1; s <= last_signal; ++s) {
        if (sigismember(&caught, s) == 1) {
            set_action(s, handler_for(s), caught, SA_ONSTACK, nullptr);
        }
    }
}

void release_signals() {
    for (int s = 1; s <= last_signal; ++s) {
        if (sigismember(&caught, s) == 1) {
            sigaction(s, &previous_actions[s], nullptr);
        }
    }
    leave_handler_stack();
    sigemptyset(&caught);
}

// A write to a pipe whose reader has gone, or to a file past the size limit
// (ulimit -f), must fail like any other write: the default action of each would
// end the program before its key wait.
void ignore_failed_writes() {
    set_action(SIGPIPE, SIG_IGN, no_signals(), 0, nullptr);
    set_action(SIGXFSZ, SIG_IGN, no_signals(), 0, nullptr);
}
