#include "dialogue/answers.hpp"
#include "support/terminal_child.hpp"

#include <gtest/gtest.h>

#include <csignal>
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
    // The last key is typed after the program has ended; the terminal, back in
    // its own mode, echoes it and keeps it for the next reader.
    bool last_key_after_exit = false;
};

// Each run: standard input holds more than the number, the keys are typed on the
// terminal once it is raw, nothing is echoed, nothing is left unread, and the
// terminal's mode is as before.
TEST(program, exits_with_the_code_of_the_key_pressed_on_the_terminal) {
    // clang-format off
    const KeyCase cases[] = {
        {"Esc", {{"\x1b", 0ms}}, 27},
        {"Esc answered within 0.2 s", {{"\x1b", 200ms}, {"x", 0ms}}, 27, true},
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
    };
    // clang-format on
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2abc\nq\n";
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_raw_mode());
        for (const Keystroke& k : c.keys) {
            child.type(k.bytes);
            child.pause(k.pause_after);
        }
        EXPECT_EQ(exit_code(child.wait()), c.status);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.output(), answer("3.24739"));
        EXPECT_EQ(child.errors(), "");
        if (!c.last_key_after_exit) {
            EXPECT_EQ(child.echoed(), "");
            EXPECT_EQ(child.unread_input(), "");
        }
    }
}

TEST(program, restores_the_terminal_when_killed_during_the_wait) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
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

}  // namespace
