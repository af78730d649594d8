// The whole program on a terminal: signals that end the wait, and those that do not.

#include "console/console.hpp"
#include "console/posix/terminal_keys.hpp"
#include "dialogue/answers.hpp"
#include "support/program_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#if __has_include(<linux/kd.h>)
#include <linux/kd.h>
#endif

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// The highest signal number the system has: the last that sigaction knows.
int highest_signal() {
    int highest = 0;
    for (int s = 1; s < 1024; ++s) {
        struct sigaction action {};
        if (sigaction(s, nullptr, &action) == 0) {
            highest = s;
        }
    }
    return highest;
}

// What the system does with the signal by default, found by sending it to a
// child that has it at its default action: whether it ends the child.
bool ends_a_program_by_default(int signal_number) {
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigset_t just_this{};
        sigemptyset(&just_this);
        sigaddset(&just_this, signal_number);
        if (sigaction(signal_number, &action, nullptr) != 0 ||
            sigprocmask(SIG_UNBLOCK, &just_this, nullptr) != 0) {
            std::_Exit(1);
        }
        kill(getpid(), signal_number);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

// Whether a program may catch it: the C library refuses those it keeps for its
// own threads (glibc's 32 and 33), the system SIGKILL.
bool catchable(int signal_number) {
    struct sigaction previous {};
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    if (sigaction(signal_number, &action, &previous) != 0) {
        return false;
    }
    sigaction(signal_number, &previous, nullptr);
    return true;
}

// Every signal number up to the system's highest whose default action ends a
// program and that a program may catch, but for those the program leaves alone:
// SIGPIPE and SIGXFSZ, ignored for the whole run, and the ones that the system's
// own libraries use.
std::vector<int> fatal_signals() {
    std::vector<int> signals;
    for (int s = 1; s <= highest_signal(); ++s) {
        const bool left_alone = s == SIGPIPE || s == SIGXFSZ
#ifdef SIGTHR
                                || s == SIGTHR
#endif
#ifdef SIGLIBRT
                                || s == SIGLIBRT
#endif
            ;
        if (!left_alone && catchable(s) && ends_a_program_by_default(s)) {
            signals.push_back(s);
        }
    }
    return signals;
}

TEST(signals, restores_the_terminal_when_killed_during_the_wait) {
    const std::vector<int> signals = fatal_signals();
    // As many as the classic and real-time signals of the poorest system.
    ASSERT_GE(signals.size(), 18U);
    for (int signal_number : signals) {
        SCOPED_TRACE(testing::Message() << signal_number << " " << strsignal(signal_number));
        ChildSetup setup = given_two();
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.send(signal_number);
        int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.echoed(), key_forms(1));
    }
}

// Signals that do not end the wait: one ignored when the program starts
// (nohup), those whose default is to be ignored (a window resized, a child
// ended, urgent data on a socket), SIGCONT without a stop, and a stop the
// kernel discards because no shell waits for the program (its process group is
// orphaned). The wait goes on with the input modes still off (a key typed into
// a terminal back in its own mode would be echoed and held for a line) and ends
// with the key typed afterwards.
TEST(signals, goes_on_waiting_through_a_signal_that_does_not_end_it) {
    struct GoOnCase {
        const char* name = nullptr;
        int signal_number = 0;
        SignalSetup signals{};
        int key_forms_requested = 1;  // a stop resets them first
    };
    const GoOnCase cases[] = {
        {"SIGHUP, ignored at start", SIGHUP, {{SIGHUP}, {}}},
        {"SIGWINCH", SIGWINCH, {}},
        {"SIGCHLD", SIGCHLD, {}},
        {"SIGURG", SIGURG, {}},
        {"SIGCONT without a stop", SIGCONT, {}},
        {"a stop that is discarded", SIGTSTP, {}, 2},
    };
    for (const GoOnCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup = given_two();
        TerminalChild child(setup, run_with(c.signals));
        ASSERT_TRUE(child.wait_for_raw_mode());
        // The key only once the signal has been acted on: a key already in the
        // input queue is read even by a wait that wrongly restores the mode.
        child.send(c.signal_number);
        ASSERT_TRUE(child.wait_until_asleep());
        EXPECT_EQ(child.mode().c_lflag & (ICANON | ECHO | ISIG), 0U);
        expect_q_ends_the_wait(child, child.mode_at_start(), c.key_forms_requested);
    }
}

// A stack on which a static C program with scanf and printf runs, beside an
// environment as small as a user's shell passes (it takes room on the stack
// too): the key wait keeps its state off the stack, and its signal handlers on
// a stack of their own.
TEST(signals, waits_and_restores_the_terminal_on_a_small_stack) {
    if (address_sanitized) {
        GTEST_SKIP() << "a sanitizer's run-time library needs a larger stack";
    }
    struct SmallStackCase {
        const char* name;
        int signal_number;  // 0: a key ends the wait
    };
    const SmallStackCase cases[] = {
        {"a key", 0},
        {"SIGTERM", SIGTERM},
        {"SIGINT", SIGINT},
    };
    for (const SmallStackCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup = given_two();
        TerminalChild child(setup, [] {
            constexpr rlim_t kib = 1024;
            const rlimit small{20 * kib, 20 * kib};
            if (setrlimit(RLIMIT_STACK, &small) != 0) {
                return 2;
            }
            static std::string variable = "SOME=" + std::string(2000, 'x');
            char* const environment[] = {variable.data(), nullptr};
            execle(YCALC_PATH, YCALC_PATH, static_cast<char*>(nullptr), environment);
            return 127;
        });
        ASSERT_TRUE(child.wait_for_raw_mode());
        if (c.signal_number == 0) {
            child.type("q");
            EXPECT_EQ(exit_code(child.wait()), 113);
        } else {
            child.send(c.signal_number);
            int status = child.wait();
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
        }
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.output(), answer("3.24739"));
    }
}

}  // namespace
