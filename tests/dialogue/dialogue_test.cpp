// The whole program on a terminal: the dialogue: what the program reads and prints around its wait.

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

// With no controlling terminal the key wait fails at once: status 255 (-1).
TEST(dialogue, answers_each_typed_line) {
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

TEST(dialogue, reads_a_number_of_any_length) {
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

// The answer and the hint are on the screen before the wait begins.
TEST(dialogue, shows_every_text_before_it_waits) {
    ChildSetup setup = given_two();
    TerminalChild child(setup, run_program(YCALC_PATH));
    ASSERT_TRUE(child.wait_for_raw_mode());
    EXPECT_EQ(child.output(), answer("3.24739"));
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
}

// Every write fails, and none ends the run: not a pipe nobody reads (SIGPIPE),
// not a file past the size limit (ulimit -f 0, SIGXFSZ).
TEST(dialogue, goes_on_to_the_key_wait_when_output_fails) {
    struct FailingOutput {
        const char* name;
        Output output;
        bool no_file_may_grow;
    };
    const FailingOutput cases[] = {
        {"closed", Output::closed, false},
        {"/dev/full", Output::full_device, false},
        {"a pipe nobody reads", Output::broken_pipe, false},
        {"a file, with no file allowed to grow", Output::file, true},
    };
    for (const FailingOutput& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup = given_two();
        setup.output = c.output;
        const bool limited = c.no_file_may_grow;
        TerminalChild child(setup, [limited] {
            const rlimit nothing{0, 0};
            if (limited && setrlimit(RLIMIT_FSIZE, &nothing) != 0) {
                return 2;
            }
            return run_program(YCALC_PATH)();
        });
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_EQ(child.errors(), "");
        EXPECT_EQ(child.echoed(), key_forms(1));
        if (c.output == Output::file) {
            EXPECT_EQ(child.output(), "");
        }
    }
}

// As a user runs it: the number typed on the same terminal that the key is then
// read from, after the prompt is on the screen; or all typed ahead in one go,
// where what follows the key stays for the next reader.
TEST(dialogue, reads_the_number_and_the_key_from_one_terminal) {
    {
        SCOPED_TRACE("typed after the prompt");
        ChildSetup setup;
        setup.input_from_terminal = true;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_output(prompt));
        EXPECT_EQ(child.output(), prompt);
        child.type("2\r");
        ASSERT_TRUE(child.wait_for_raw_mode());
        EXPECT_EQ(child.output(), answer("3.24739"));
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.echoed(), "2\r\n" + key_forms(1));
        EXPECT_EQ(child.unread_input(), "");
    }
    {
        SCOPED_TRACE("typed ahead");
        ChildSetup setup;
        setup.input_from_terminal = true;
        TerminalChild child(setup, run_program(YCALC_PATH));
        child.type("2\rqrest");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_EQ(child.output(), answer("3.24739"));
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.unread_input(), "rest");
    }
}

}  // namespace
