#include "console/console.hpp"
#include "support/terminal_child.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// What is written before the read is on the screen while the read waits, even
// where standard output is a pipe and fully buffered.
TEST(read_number, flushes_standard_output_before_it_reads) {
    ChildSetup setup;
    setup.input_from_terminal = true;
    TerminalChild child(setup, [] {
        std::fputs("x? ", stdout);
        float x = 0.0F;
        const bool read = read_number(x);
        std::printf("%d %g", static_cast<int>(read), static_cast<double>(x));
        return 0;
    });
    ASSERT_TRUE(child.wait_for_output("x? "));
    child.type("2\r");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output(), "x? 1 2");
}

}  // namespace
