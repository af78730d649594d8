#include "console/console.hpp"
#include "support/key_forms.hpp"
#include "support/terminal_child.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The second call returns the second half of the first call's extended code
// without waiting: were it to wait, nothing more is typed and the child would
// not end. The third waits for a key again.
TEST(wait_key, returns_an_extended_codes_second_half_on_the_next_call) {
    TerminalChild child({}, [] {
        const int first = wait_key();
        const int second = wait_key();
        std::printf("%d %d ", first, second);
        std::fflush(stdout);
        const int third = wait_key();
        std::printf("%d", third);
        return 0;
    });
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("\x1bOP");
    ASSERT_TRUE(child.wait_for_output("0 59 "));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("k");
    EXPECT_EQ(exit_code(child.wait()), 0);
    EXPECT_EQ(child.output(), "0 59 107");
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
}

// During the wait the terminal delivers each byte as it comes and as it was
// sent: no line editing, no echo, no signal keys, no literal-next or discard
// (IEXTEN: the BSDs' and macOS's drivers act on Ctrl+V and Ctrl+O even without
// ICANON), no translation, stripping or flow control. Output is left as it is.
TEST(wait_key, sets_raw_mode_with_every_input_mode_off) {
    TerminalChild child({}, [] { return wait_key(); });
    ASSERT_TRUE(child.wait_for_raw_mode());
    const termios during = child.mode();
    const termios before = child.mode_at_start();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0U);
    EXPECT_EQ(during.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INPCK | INLCR | IGNCR | ICRNL |
                                IXON | IXOFF),
              0U);
    EXPECT_EQ(during.c_cc[VMIN], 1);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    EXPECT_EQ(during.c_oflag, before.c_oflag);
    EXPECT_EQ(during.c_cflag, before.c_cflag);
    child.type("k");
    EXPECT_EQ(exit_code(child.wait()), 107);
    EXPECT_TRUE(same_mode(child.mode(), before));
}

volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interruption(int /*signal*/) { interrupted = 1; }

// Notes the signal, and says so on standard output for the test to see.
extern "C" void say_interrupted(int /*signal*/) {
    interrupted = 1;
    static_cast<void>(write(STDOUT_FILENO, "!", 1));
}

// A handler installed without SA_RESTART makes the blocked read fail with
// EINTR; the wait must go on and take the key typed afterwards.
TEST(wait_key, goes_on_after_a_signal_that_does_not_end_the_program) {
    TerminalChild child({}, [] {
        struct sigaction action {};
        action.sa_handler = say_interrupted;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        const int code = wait_key();
        std::printf("%d %d", code, static_cast<int>(interrupted));
        return 0;
    });
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.send(SIGUSR1);
    ASSERT_TRUE(child.wait_for_output("!"));
    child.type("k");
    EXPECT_EQ(exit_code(child.wait()), 0);
    EXPECT_EQ(child.output(), "!107 1");
}

// Signals that keep coming while Esc waits for its pause must not stretch the
// pause: each interruption waits only for what is left of it.
TEST(wait_key, ends_the_esc_pause_in_time_under_a_stream_of_signals) {
    TerminalChild child({}, [] {
        struct sigaction action {};
        action.sa_handler = note_interruption;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
        const itimerval every_10ms{{0, 10'000}, {0, 10'000}};
        setitimer(ITIMER_REAL, &every_10ms, nullptr);
        const int code = wait_key();
        std::printf("%d", code);
        return 0;
    });
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("\x1b");
    EXPECT_EQ(exit_code(child.wait()), 0);
    EXPECT_EQ(child.output(), "27");
}

// Far more frames of a kilobyte than any stack holds.
volatile int frames_to_take = 1 << 30;

// A handler of the caller's that does not return before the stack overflows:
// each call takes another frame.
void take_frames(int left) {
    volatile char frame[1024];
    frame[0] = 1;
    if (left > 0) {
        take_frames(left - frame[0]);
    }
    frame[0] = 0;  // after the call: no tail call that would reuse the frame
}

extern "C" void overflow_the_stack(int /*signal*/) { take_frames(frames_to_take); }

// The stack overflows during the wait: the SIGSEGV that follows has no room
// on the stack, and its handler runs on a stack of its own, restores the mode
// and ends the program by that signal.
TEST(wait_key, restores_the_terminal_when_the_stack_overflows) {
    if (address_sanitized) {
        GTEST_SKIP() << "AddressSanitizer takes SIGSEGV for itself";
    }
    TerminalChild child({}, [] {
        struct sigaction action {};
        action.sa_handler = overflow_the_stack;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        return wait_key();
    });
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.send(SIGUSR1);
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
}

// What one signal is set to: its action and whether it is blocked.
struct SignalState {
    void (*handler)(int);
    int flags;
    bool blocked;
    bool operator==(const SignalState&) const = default;
};

// Every signal number's, up to FreeBSD's highest (128); numbers a system does
// not have read as the same nothing before and after.
std::vector<SignalState> signal_states() {
    sigset_t mask{};
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::vector<SignalState> states;
    for (int s = 1; s <= 128; ++s) {
        struct sigaction action {};
        sigaction(s, nullptr, &action);
        // The C library may add flags of its own (glibc's SA_RESTORER) to any
        // action it sets: only the flags POSIX names are compared.
        constexpr auto posix_flags = static_cast<int>(
            static_cast<unsigned>(SA_NOCLDSTOP | SA_NOCLDWAIT | SA_NODEFER | SA_ONSTACK |
                                  SA_RESETHAND | SA_RESTART | SA_SIGINFO));
        states.push_back(
            {action.sa_handler, action.sa_flags & posix_flags, sigismember(&mask, s) == 1});
    }
    return states;
}

// After the wait every signal's action and the signal mask are as before it: a
// handler of the caller's, an ignored signal, a blocked one, the defaults.
TEST(wait_key, leaves_every_signal_as_it_found_it) {
    TerminalChild child({}, [] {
        struct sigaction action {};
        action.sa_handler = note_interruption;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, nullptr);
        std::signal(SIGHUP, SIG_IGN);
        sigset_t blocked{};
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
#ifdef SIGRTMIN
        sigaddset(&blocked, SIGRTMIN + 2);
#endif
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        const std::vector<SignalState> before = signal_states();
        const int code = wait_key();
        const std::vector<SignalState> after = signal_states();
        int changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (!(before[i] == after[i])) {
                std::printf("signal %zu changed; ", i + 1);
                ++changed;
            }
        }
        std::printf("%d %d", code, changed);
        return 0;
    });
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("k");
    EXPECT_EQ(exit_code(child.wait()), 0);
    EXPECT_EQ(child.output(), "107 0");
}

// The wait's handlers have a stack of their own only during the wait, and an
// alternate stack found before it (the caller's, or a sanitizer's) is neither
// replaced nor taken away.
TEST(wait_key, leaves_the_alternate_signal_stack_as_it_found_it) {
    for (const bool callers_own : {false, true}) {
        SCOPED_TRACE(callers_own ? "the caller's own" : "as the process started");
        TerminalChild child({}, [callers_own] {
            static char stack[64 * 1024];
            if (callers_own) {
                stack_t own{};
                own.ss_sp = stack;
                own.ss_size = sizeof stack;
                sigaltstack(&own, nullptr);
            }
            stack_t before{};
            sigaltstack(nullptr, &before);
            const int code = wait_key();
            stack_t after{};
            sigaltstack(nullptr, &after);
            const bool disabled = (after.ss_flags & SS_DISABLE) != 0;
            const bool as_before = disabled == ((before.ss_flags & SS_DISABLE) != 0) &&
                                   (disabled || after.ss_sp == before.ss_sp);
            std::printf("%d %d", code, static_cast<int>(as_before));
            return 0;
        });
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("k");
        EXPECT_EQ(exit_code(child.wait()), 0);
        EXPECT_EQ(child.output(), "107 1");
    }
}

// Each wait is begun afresh. Between two waits the caller ignores SIGTERM,
// handles SIGUSR1, installs an alternate signal stack of its own and changes the
// terminal's mode: the second wait catches neither signal (SIGTERM sent during
// it is ignored, SIGUSR1 reaches the caller's handler), keeps the caller's stack,
// and restores the mode as the caller changed it, not the first wait's.
TEST(wait_key, begins_every_wait_afresh) {
    TerminalChild child({}, [] {
        const int first = wait_key();
        std::signal(SIGTERM, SIG_IGN);
        struct sigaction action {};
        action.sa_handler = say_interrupted;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        static char stack[64 * 1024];
        stack_t own{};
        own.ss_sp = stack;
        own.ss_size = sizeof stack;
        sigaltstack(&own, nullptr);
        const int tty = open("/dev/tty", O_RDWR);
        termios mode{};
        tcgetattr(tty, &mode);
        mode.c_lflag ^= ECHOK;
        mode.c_iflag ^= ICRNL;  // one the wait switches off too
        tcsetattr(tty, TCSANOW, &mode);
        close(tty);
        std::printf("%d ", first);
        std::fflush(stdout);
        const int second = wait_key();
        struct sigaction term {};
        sigaction(SIGTERM, nullptr, &term);
        struct sigaction usr1 {};
        sigaction(SIGUSR1, nullptr, &usr1);
        stack_t after{};
        sigaltstack(nullptr, &after);
        std::printf("%d %d %d %d", second, static_cast<int>(term.sa_handler == SIG_IGN),
                    static_cast<int>(usr1.sa_handler == say_interrupted),
                    static_cast<int>(after.ss_sp == stack && (after.ss_flags & SS_DISABLE) == 0));
        return 0;
    });
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("a");
    ASSERT_TRUE(child.wait_for_output("97 "));
    ASSERT_TRUE(child.wait_for_raw_mode());
    termios changed = child.mode_at_start();
    changed.c_lflag ^= ECHOK;
    changed.c_iflag ^= ICRNL;
    child.send(SIGTERM);
    child.send(SIGUSR1);
    ASSERT_TRUE(child.wait_for_output("!"));
    // Both acted on, and the wait's mode still on: a key typed into the
    // terminal's own mode would be held for a line.
    ASSERT_TRUE(child.wait_until_asleep());
    EXPECT_EQ(child.mode().c_lflag & (ICANON | ECHO | ISIG), 0U);
    child.type("b");
    EXPECT_EQ(exit_code(child.wait()), 0);
    EXPECT_EQ(child.output(), "97 !98 1 1 1");
    EXPECT_TRUE(same_mode(child.mode(), changed));
}

// A wait that ends in the background, where SIGTTOU cannot stop the program
// (the caller ignores it), resets the key forms from there, since the job
// at the terminal reads its keys meanwhile; the next wait in the process,
// brought to the foreground, requests them again and resets them once:
// kitty's stack stays balanced; and restores the mode as the caller changed
// it between the waits. The SIGSTOP comes once raw mode is set: under qemu's
// user-mode emulation (the Arm suite), a SIGSTOP while raw mode was being set
// left the program asleep in its select in the background, its SIGCONT
// unseen, in about 1 of 20 runs with other tests running beside it, with this
// code and the code before it alike; native runs stop at every call that sets
// raw mode (the job control suite's stop points).
TEST(wait_key, keeps_the_key_forms_balanced_over_waits_that_end_in_the_background) {
    ChildSetup setup;
    setup.job_control = true;
    setup.shell_takes_the_terminal_back = true;
    TerminalChild child(setup, [] {
        std::signal(SIGTTIN, SIG_IGN);
        std::signal(SIGTTOU, SIG_IGN);
        const int first = wait_key();  // its read refused in the background
        // A flag the wait switches off, changed between the waits (from the
        // background, where SIGTTOU is ignored): the second wait takes it
        // from the mode it finds, not from the first wait's.
        const int tty = open("/dev/tty", O_RDWR);
        termios mode{};
        tcgetattr(tty, &mode);
        mode.c_iflag ^= ICRNL;
        tcsetattr(tty, TCSANOW, &mode);
        close(tty);
        std::signal(SIGTTIN, SIG_DFL);
        std::signal(SIGTTOU, SIG_DFL);
        const int second = wait_key();  // stopped by its read until fg
        std::printf("%d %d", first, second);
        return 0;
    });
    // Stopped once the key forms are requested, raw mode set.
    ASSERT_TRUE(child.wait_for_echo(key_forms_requested));
    child.send_to_foreground(SIGSTOP);
    ASSERT_TRUE(child.wait_until_stopped());
    child.set_mode(child.mode_at_start());
    child.resume_in_background();
    ASSERT_TRUE(child.wait_until_stopped());
    child.resume_in_foreground();
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 0);
    EXPECT_EQ(child.output(), "-1 113");
    // Reset, requested again, and reset again.
    EXPECT_EQ(child.echoed(), std::string(key_forms_reset) + key_forms(1));
    termios changed = child.mode_at_start();
    changed.c_iflag ^= ICRNL;
    EXPECT_TRUE(same_mode(child.mode(), changed));
}

volatile std::sig_atomic_t ttou_seen = 0;

extern "C" void count_ttou(int /*signal_number*/) { ttou_seen = ttou_seen + 1; }

// A wait that ends in the background (its read refused: the caller ignores
// SIGTTIN) where the caller handles SIGTTOU itself, or blocks it: the driver
// cannot stop the program there, so the wait neither waits to be brought back
// nor tries again and again. It resets the key forms from the background,
// leaves the shell's mode alone, and gives -1.
TEST(wait_key, ends_in_the_background_where_sigttou_is_the_callers) {
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "SIGTTOU blocked" : "SIGTTOU handled");
        ChildSetup setup;
        setup.job_control = true;
        setup.shell_takes_the_terminal_back = true;
        TerminalChild child(setup, [blocked] {
            std::signal(SIGTTIN, SIG_IGN);
            if (blocked) {
                sigset_t ttou{};
                sigemptyset(&ttou);
                sigaddset(&ttou, SIGTTOU);
                sigprocmask(SIG_BLOCK, &ttou, nullptr);
            } else {
                std::signal(SIGTTOU, count_ttou);
            }
            const int code = wait_key();
            std::printf("%d %d", code, static_cast<int>(ttou_seen));
            return 0;
        });
        ASSERT_TRUE(child.wait_for_echo(key_forms_requested));
        child.send_to_foreground(SIGSTOP);
        ASSERT_TRUE(child.wait_until_stopped());
        termios shells = child.mode_at_start();
        shells.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        child.set_mode(shells);
        child.resume_in_background();
        EXPECT_EQ(exit_code(child.wait()), 0);
        EXPECT_EQ(child.output(), "-1 0");
        EXPECT_TRUE(same_mode(child.mode(), shells));
        EXPECT_EQ(child.echoed(), key_forms_reset);
    }
}

TEST(wait_key, gives_minus_one_without_a_controlling_terminal) {
    ChildSetup setup;
    setup.terminal = false;
    TerminalChild child(setup, [] {
        std::printf("%d", wait_key());
        return 0;
    });
    EXPECT_EQ(exit_code(child.wait()), 0);
    EXPECT_EQ(child.output(), "-1");
}

// The terminal is waited on with select, which watches descriptors below
// FD_SETSIZE only: with all of those taken, the wait cannot be served.
TEST(wait_key, gives_minus_one_when_no_descriptor_select_can_watch_is_free) {
    TerminalChild child({}, [] {
        const rlimit many{FD_SETSIZE + 16, FD_SETSIZE + 16};
        if (setrlimit(RLIMIT_NOFILE, &many) != 0) {
            return 2;
        }
        while (true) {
            const int fd = dup(STDIN_FILENO);
            if (fd < 0) {
                return 2;
            }
            if (fd == FD_SETSIZE - 1) {
                break;
            }
        }
        std::printf("%d", wait_key());
        return 0;
    });
    EXPECT_EQ(exit_code(child.wait()), 0);
    EXPECT_EQ(child.output(), "-1");
}

}  // namespace
