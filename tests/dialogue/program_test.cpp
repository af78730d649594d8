#include "console/terminal_keys.hpp"
#include "dialogue/answers.hpp"
#include "support/terminal_child.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000; }

// With no controlling terminal the key wait fails at once: status 255 (-1).
TEST(program, answers_each_typed_line) {
    for (const DialogueCase& c : dialogue_cases()) {
        SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
        ChildSetup setup;
        setup.input = c.input;
        setup.terminal = false;
        TerminalChild child(setup, run_program(YCALC_PATH));
        EXPECT_EQ(exit_code(child.wait()), 255);
        EXPECT_EQ(child.output(), c.output);
        EXPECT_EQ(child.errors(), "");
    }
}

TEST(program, reads_a_number_of_any_length) {
    std::string input(1'000'000, '0');
    input += "2";
    input.append(1'000'000, '0');
    input += "e-1000000\n";
    ChildSetup setup;
    setup.input = input;
    setup.terminal = false;
    TerminalChild child(setup, run_program(YCALC_PATH));
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_EQ(child.output(), answer("3.24739"));
}

struct Keystroke {
    std::string_view bytes;
    std::chrono::milliseconds pause_after;
};

struct KeyCase {
    const char* name;
    std::vector<Keystroke> keys;
    int status;
    // A key typed after the program has ended: the terminal, back in its own
    // mode, echoes it and keeps it for the next reader.
    std::string_view left_unread = "";
};

// Types the keys once the program waits, then checks what every such run shows:
// the status, the terminal's mode as before, the answer, nothing written to
// standard error, and what stays unread.
void expect_key_run(TerminalChild& child, const std::vector<Keystroke>& keys, int status,
                    std::string_view left_unread) {
    ASSERT_TRUE(child.wait_for_raw_mode());
    for (const Keystroke& k : keys) {
        child.type(k.bytes);
        child.pause(k.pause_after);
    }
    EXPECT_EQ(exit_code(child.wait()), status);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    EXPECT_EQ(child.output(), answer("3.24739"));
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.unread_input(), left_unread);
}

// The lone-Esc threshold, on either side of the pause the program waits.
constexpr auto joins_esc = std::chrono::duration_cast<std::chrono::milliseconds>(key_pause * 0.6);
constexpr auto after_esc = std::chrono::duration_cast<std::chrono::milliseconds>(key_pause * 1.5);

// Each run: standard input holds more than the number, the keys are typed on the
// terminal once it is raw, nothing is echoed, nothing is left unread, and the
// terminal's mode is as before.
TEST(program, exits_with_the_code_of_the_key_pressed_on_the_terminal) {
    // clang-format off
    const KeyCase cases[] = {
        {"Esc", {{"\x1b", 0ms}}, 27},
        {"a byte soon after Esc joins it: Alt+x", {{"\x1b", joins_esc}, {"x", 0ms}}, 120},
        {"a byte later after Esc is the next key", {{"\x1b", after_esc}, {"x", 0ms}}, 27, "x"},
        {"Enter", {{"\r", 0ms}}, 13},
        {"F1", {{"\x1bOP", 0ms}}, 0},
        {"F1 sent with 10 ms between bytes", {{"\x1b", 10ms}, {"O", 10ms}, {"P", 0ms}}, 0},
        {"Ctrl+Up sent a byte at a time", {{"\x1b", 5ms}, {"[", 5ms}, {"1", 5ms}, {";", 5ms},
                                           {"5", 5ms}, {"A", 0ms}}, 0},
        {"zhe", {{"\xd0", 10ms}, {"\xb6", 0ms}}, 166},
        {"zhe from a code page 866 terminal", {{"\xa6", 0ms}}, 166},
        {"Ctrl+C does not end the program", {{"\x03", 0ms}}, 3},
        {"Ctrl+Z does not stop it", {{"\x1a", 0ms}}, 26},
        {"Ctrl+backslash does not quit", {{"\x1c", 0ms}}, 28},
        {"Ctrl+S is no flow control", {{"\x13", 0ms}}, 19},
        {"Ctrl+V is no literal-next", {{"\x16", 0ms}}, 22},
        {"Alt+a", {{"\x1b" "a", 0ms}}, 97},
        {"focus report, then q", {{"\x1b[I", 20ms}, {"q", 0ms}}, 113},
        {"Ctrl+1 does not end the wait", {{"\x1b[49;5u", 20ms}, {"q", 0ms}}, 113},
        {"Ctrl+Up split by a slow link", {{"\x1b[1;", 80ms}, {"5A", 0ms}}, 0},
        {"a character broken off by Up", {{"\xd0\x1b[A", 0ms}}, 208},
        {"a character broken off by Up, late", {{"\xd0\x1b[1;", 80ms}, {"5A", 0ms}}, 208},
        {"Alt+a, kitty", {{"\x1b[97;3u", 0ms}}, 97},
        {"keypad Enter, kitty", {{"\x1b[57414u", 0ms}}, 13},
        {"Shift alone does not end the wait, kitty", {{"\x1b[57441;2u", 20ms}, {"q", 0ms}}, 113},
        {"a key and the next typed at once: the next stays", {{"qz", 0ms}}, 113, "z"},
    };
    // clang-format on
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2abc\nq\n";
        TerminalChild child(setup, run_program(YCALC_PATH));
        expect_key_run(child, c.keys, c.status, c.left_unread);
        if (c.left_unread.empty()) {
            EXPECT_EQ(child.echoed(), "");
        }
    }
}

// The answer and the hint are on the screen before the wait begins.
TEST(program, shows_every_text_before_it_waits) {
    ChildSetup setup;
    setup.input = "2\n";
    TerminalChild child(setup, run_program(YCALC_PATH));
    ASSERT_TRUE(child.wait_for_raw_mode());
    EXPECT_EQ(child.output(), answer("3.24739"));
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
}

// Terminals that start with the input flags on that the wait switches off: each
// would change the key typed, the key arrives as typed all the same, and the
// terminal gets its flags back.
TEST(program, takes_keys_whole_whatever_input_flags_the_terminal_has) {
    struct FlagCase {
        const char* name;
        tcflag_t flags;
        std::vector<Keystroke> keys;
        int status;
        std::string_view left_unread;
    };
    // clang-format off
    const FlagCase cases[] = {
        {"ISTRIP would strip zhe's eighth bit", ISTRIP, {{"\xa6", 0ms}}, 166, ""},
        {"INLCR would make Ctrl+J a CR", INLCR, {{"\n", 0ms}}, 10, ""},
        {"IGNCR would drop Enter", IGNCR, {{"\r", 20ms}, {"q", 0ms}}, 13, "q"},
        {"ICRNL would make Enter a LF", ICRNL, {{"\r", 0ms}}, 13, ""},
        {"IXON would take Ctrl+S as a stop", IXON, {{"\x13", 20ms}, {"q", 0ms}}, 19, "q"},
        {"PARMRK would double byte FF", PARMRK, {{"\xff", 0ms}}, 255, ""},
        {"INPCK", INPCK, {{"a", 0ms}}, 97, ""},
        {"all at once", ISTRIP | INLCR | IGNCR | ICRNL | IXON | PARMRK | INPCK,
         {{"\xa6", 0ms}}, 166, ""},
    };
    // clang-format on
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        setup.input_flags = c.flags;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_EQ(child.mode_at_start().c_iflag & c.flags, c.flags);
        expect_key_run(child, c.keys, c.status, c.left_unread);
    }
}

// Sends the signal during the wait, which goes on with the input modes still off
// and ends with the key typed afterwards; the terminal's mode is then as before.
void expect_waiting_through(TerminalChild& child, int signal_number) {
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.send(signal_number);
    child.pause(50ms);
    EXPECT_EQ(child.mode().c_lflag & (ICANON | ECHO), 0U);
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
}

// A signal ignored when the program starts (nohup) stays ignored in the wait.
TEST(program, leaves_a_signal_ignored_at_start_ignored) {
    ChildSetup setup;
    setup.input = "2\n";
    TerminalChild child(setup, [] {
        std::signal(SIGHUP, SIG_IGN);
        return run_program(YCALC_PATH)();
    });
    expect_waiting_through(child, SIGHUP);
}

// Every signal whose default action ends a program, and that can come from
// another process during the wait: the classic ones and every real-time one.
std::vector<int> fatal_signals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        signals.push_back(signal_number);
    }
    return signals;
}

TEST(program, restores_the_terminal_when_killed_during_the_wait) {
    for (int signal_number : fatal_signals()) {
        SCOPED_TRACE(strsignal(signal_number));
        ChildSetup setup;
        setup.input = "2\n";
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.send(signal_number);
        const int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    }
}

// Stopped as a shell's job, the program gives the terminal its mode back; a
// shell may change that mode meanwhile. Continued, it takes the changes it
// finds, switches the input modes off again and goes on waiting. SIGSTOP cannot
// be caught: the mode stays off while stopped, and what changed in it is taken
// all the same, but never the input modes that the wait itself switched off.
TEST(program, gives_the_terminal_back_while_stopped) {
    struct StopCase {
        const char* name;
        int signal_number;
        bool mode_back_while_stopped;
    };
    const StopCase cases[] = {
        {"Ctrl+Z from another process", SIGTSTP, true},
        {"SIGTTIN", SIGTTIN, true},
        {"SIGTTOU", SIGTTOU, true},
        {"SIGSTOP", SIGSTOP, false},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        setup.job_control = true;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.send_to_foreground(c.signal_number);
        ASSERT_TRUE(child.wait_until_stopped());
        EXPECT_EQ(same_mode(child.mode(), child.mode_at_start()), c.mode_back_while_stopped);

        // As a shell's own settings or another program might.
        const auto change = [](termios mode) {
            mode.c_cc[VKILL] = 0x0B;
            mode.c_oflag ^= ONLCR;
            return mode;
        };
        child.set_mode(change(child.mode()));
        child.send_to_foreground(SIGCONT);
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), change(child.mode_at_start())));
        EXPECT_EQ(child.echoed(), "");
        EXPECT_EQ(child.unread_input(), "");
    }
}

// Started in the background, the program is stopped when it first sets the
// terminal's mode; brought to the foreground, it takes the terminal and waits.
TEST(program, waits_for_the_foreground_when_started_in_the_background) {
    ChildSetup setup;
    setup.input = "2\n";
    setup.job_control = true;
    setup.start_in_background = true;
    TerminalChild child(setup, run_program(YCALC_PATH));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    EXPECT_EQ(child.echoed(), "");
    EXPECT_EQ(child.unread_input(), "");
}

// Where no shell waits for it, the program's process group is orphaned and the
// kernel does not stop it: the wait goes on, the input modes still off.
TEST(program, goes_on_waiting_when_a_stop_is_discarded) {
    ChildSetup setup;
    setup.input = "2\n";
    TerminalChild child(setup, run_program(YCALC_PATH));
    expect_waiting_through(child, SIGTSTP);
    EXPECT_EQ(child.echoed(), "");
}

TEST(program, goes_on_to_the_key_wait_when_output_fails) {
    for (Output output : {Output::closed, Output::full_device, Output::broken_pipe}) {
        SCOPED_TRACE(static_cast<int>(output));
        ChildSetup setup;
        setup.input = "2\n";
        setup.output = output;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_EQ(child.errors(), "");
        EXPECT_EQ(child.echoed(), "");
    }
}

// macOS's terminal driver, imitated by a preloaded library: poll() refuses
// terminals, and PENDIN shows in the local flags once ICANON is back on. A lone
// Esc is still told from a sequence in time, and no key gives -1 for a restore
// that did work.
TEST(program, waits_for_a_key_as_on_macos) {
    // clang-format off
    const KeyCase cases[] = {
        {"Esc", {{"\x1b", 0ms}}, 27},
        {"a byte later after Esc is the next key", {{"\x1b", after_esc}, {"x", 0ms}}, 27, "x"},
        {"a", {{"a", 0ms}}, 97},
        {"F1", {{"\x1bOP", 0ms}}, 0},
    };
    // clang-format on
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        TerminalChild child(setup, [] {
            setenv("LD_PRELOAD", MACOS_TERMINAL_PATH, 1);
            // A sanitizer's run-time library wants to be loaded first.
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            const std::string options =
                std::string(sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            return run_program(YCALC_DYNAMIC_PATH)();
        });
        expect_key_run(child, c.keys, c.status, c.left_unread);
    }
}

}  // namespace
