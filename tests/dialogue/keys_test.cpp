// The whole program on a terminal: the keys: what each key typed on the terminal gives.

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
#include <optional>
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

// The lone-Esc threshold, on either side of the pause the program waits, far
// enough from it that a loaded machine's scheduling does not cross it.
constexpr auto joins_esc = std::chrono::duration_cast<std::chrono::milliseconds>(key_pause * 0.2);
constexpr auto after_esc = std::chrono::duration_cast<std::chrono::milliseconds>(key_pause * 3);

// Each run: standard input holds more than the number, the keys are typed on the
// terminal once it is raw, nothing is echoed, nothing is left unread, and the
// terminal's mode is as before.
TEST(keys, exits_with_the_code_of_the_key_pressed_on_the_terminal) {
    // clang-format off
    const KeyCase cases[] = {
        {"Esc", {{"\x1b", 0ms}}, 27},
        {"a byte soon after Esc joins it: Alt+x", {{"\x1b", joins_esc}, {"x", 0ms}}, 120},
        {"a byte later after Esc is the next key", {{"\x1b", after_esc}, {"x", 0ms}}, 27, "x"},
        {"Enter", {{"\r", 0ms}}, 13},
        {"F1", {{"\x1bOP", 0ms}}, 0},
        // A focus-out report is no key, and waits for nothing: an E typed
        // after it is E, not qterminal's keypad 5.
        {"a focus-out report, then E", {{"\x1b[O", 30ms}, {"E", 0ms}}, 69},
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
        {"a paste with gaps longer than the Esc pause", {{"\x1b[200~a", after_esc},
                                                         {"b", after_esc},
                                                         {"\x1b[201~", 20ms}, {"q", 0ms}}, 113},
    };
    // clang-format on
    ChildSetup setup;
    setup.input = "2abc\nq\n";
    expect_key_runs(cases, setup, run_program(YCALC_PATH));
}

// What a run gives: the status, and what stays unread.
struct Outcome {
    int status;
    std::string_view left_unread{};
};

// The same bytes where the terminal says it sends UTF-8 (IUTF8) and where it
// says it sends none: luit's, which turns the keys into code page 866 bytes
// and sends each alone, and screen's or a bare pseudo-terminal's, which send
// UTF-8 all the same. Without UTF-8 a byte from 0x80 up is a code page 866
// character of its own, and what is typed after it stays for the next reader,
// though it would continue a UTF-8 character; but a UTF-8 character written
// whole is that character, and nothing of it is left for the shell. With
// UTF-8 the rest of a character is waited for, up to the lone-Esc pause before
// its second byte. A row runs only under the settings it gives an outcome for.
struct Utf8Case {
    const char* name;
    std::vector<Keystroke> keys;
    std::optional<Outcome> without_utf8;
    std::optional<Outcome> with_utf8;
};

TEST(keys, takes_a_byte_or_a_utf8_character_as_the_terminal_says_it_sends) {
    // clang-format off
    const Utf8Case cases[] = {
        //                                                              without UTF-8    with UTF-8
        {"zhe", {{"\xd0\xb6", 0ms}},                                    {{166}},         {{166}}},
        {"Yo", {{"\xd0\x81", 0ms}},                                     {{240}},         {{240}}},
        {"e acute", {{"\xc3\xa9", 0ms}},                                {{63}},          {{63}}},
        {"euro sign", {{"\xe2\x82\xac", 0ms}},                          {{63}},          {{63}}},
        {"emoji", {{"\xf0\x9f\x98\x80", 0ms}},                          {{63}},          {{63}}},
        {"zhe split by 10 ms", {{"\xd0", 10ms}, {"\xb6", 0ms}},           {},              {{166}}},
        {"zhe split by 100 ms", {{"\xd0", 100ms}, {"\xb6", 0ms}},         {{208, "\xb6"}}, {{208, "\xb6"}}},
        {"er, then a 30 ms later", {{"\xe0", 30ms}, {"\xa0", 0ms}},       {{224, "\xa0"}}, {}},
        {"er, then q 30 ms later", {{"\xe0", 30ms}, {"q", 0ms}},          {{224, "q"}},    {}},
        {"yo, then zhe 30 ms later", {{"\xf1", 30ms}, {"\xa6", 0ms}},     {{241, "\xa6"}}, {}},
        // Typed together, as luit writes a burst of code page 866 letters
        // (a paste, key repeat): a lead byte whose rest has not all come is
        // its own letter, and what came after it is left.
        {"yo and zhe at once", {{"\xf1\xa6", 0ms}},                      {{241, "\xa6"}}, {}},
        {"er and a at once", {{"\xe0\xa0", 0ms}},                        {{224, "\xa0"}}, {}},
        {"er alone", {{"\xe0", 0ms}},                                    {{224}},         {}},
        {"a", {{"\xa0", 0ms}},                                           {{160}},         {}},
        // What the rule costs: a code page 866 paste whose bytes form UTF-8.
        {"er, a and be pasted at once", {{"\xe0\xa0\xa1", 0ms}},          {{63}},          {}},
        {"F1 all the same", {{"\x1bOP", 0ms}},                           {{0}},           {}},
        {"a focus report, then er, and a later",
         {{"\x1b[I\xe0", 30ms}, {"\xa0", 0ms}},                           {{224, "\xa0"}}, {}},
    };
    // clang-format on
    for (const bool sends_utf8 : {false, true}) {
        SCOPED_TRACE(sends_utf8 ? "with UTF-8" : "without UTF-8");
        std::vector<KeyCase> runs;
        for (const Utf8Case& c : cases) {
            const std::optional<Outcome>& outcome = sends_utf8 ? c.with_utf8 : c.without_utf8;
            if (outcome) {
                runs.push_back({c.name, c.keys, outcome->status, outcome->left_unread});
            }
        }
        ChildSetup setup = given_two();
        setup.sends_utf8 = sends_utf8;
        expect_key_runs(runs, setup, run_program(YCALC_PATH));
    }
}

// Backspace and Ctrl+Backspace as qterminal sends them, BS and DEL, which its
// erase character (BS) tells apart; elsewhere DEL is Backspace.
TEST(keys, tells_backspace_from_ctrl_backspace_by_the_erase_character) {
    // clang-format off
    const KeyCase bs_erases[] = {
        {"Backspace, BS", {{"\x08", 0ms}}, 8},
        {"Ctrl+Backspace, DEL", {{"\x7f", 0ms}}, 127},
    };
    const KeyCase del_erases[] = {
        {"Backspace, DEL", {{"\x7f", 0ms}}, 8},
        {"Ctrl+Backspace, BS", {{"\x08", 0ms}}, 8},
    };
    // clang-format on
    ChildSetup setup = given_two();
    setup.erase = 0x08;
    expect_key_runs(bs_erases, setup, run_program(YCALC_PATH));
    setup.erase = 0x7F;
    expect_key_runs(del_erases, setup, run_program(YCALC_PATH));
    // Any other erase character (stty erase ^U) says nothing of BS: DEL is
    // Backspace, as most terminals send it.
    setup.erase = 0x15;
    expect_key_runs(del_erases, setup, run_program(YCALC_PATH));
}

// Terminals that start with the input flags on that the wait switches off: each
// would change the key typed, the key arrives as typed all the same, and the
// terminal gets its flags back.
TEST(keys, takes_keys_whole_whatever_input_flags_the_terminal_has) {
    struct FlagCase {
        const char* name;
        tcflag_t flags;
        std::vector<Keystroke> keys;
        int status;
        std::string_view left_unread{};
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
        ChildSetup setup = given_two();
        setup.input_flags = c.flags;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_EQ(child.mode_at_start().c_iflag & c.flags, c.flags);
        expect_key_run(child, c.keys, c.status, c.left_unread);
    }
}

// Another reader of the terminal takes the byte after Esc that select saw
// (the program's read finds none): the lone Esc still ends at its pause,
// rather than waiting for a byte more.
TEST(keys, ends_a_lone_esc_at_its_pause_when_another_reader_takes_the_next_byte) {
    SKIP_WITHOUT_PRELOADING()
    const KeyCase cases[] = {{"Esc, then x taken", {{"\x1b", 1ms}, {"x", 0ms}}, 27}};
    ChildSetup setup = given_two();
    expect_key_runs(cases, setup,
                    run_with(preloaded(STOLEN_READ_PATH, {{"YCALC_STOLEN_READ", "2"}})));
}

// macOS's terminal driver, imitated by a preloaded library: poll() refuses
// terminals, PENDIN shows in the local flags once ICANON is back on, and
// FLUSHO once Ctrl+O was typed. A lone
// Esc is still told from a sequence in time, and no key gives -1 for a restore
// that did work.
TEST(keys, waits_for_a_key_as_on_macos) {
    SKIP_WITHOUT_PRELOADING()
    // clang-format off
    const KeyCase cases[] = {
        {"Esc", {{"\x1b", 0ms}}, 27},
        {"a byte later after Esc is the next key", {{"\x1b", after_esc}, {"x", 0ms}}, 27, "x"},
        {"a", {{"a", 0ms}}, 97},
        {"F1", {{"\x1bOP", 0ms}}, 0},
    };
    // clang-format on
    ChildSetup setup = given_two();
    expect_key_runs(cases, setup, run_preloaded(MACOS_TERMINAL_PATH));
    // A Ctrl+O as raw mode is set: the driver's FLUSHO in the mode
    // read back is no refusal of the change.
    const KeyCase ctrl_o[] = {{"a after a Ctrl+O as raw mode is set", {{"a", 0ms}}, 97}};
    expect_key_runs(
        ctrl_o, setup,
        run_with(preloaded(MACOS_TERMINAL_PATH, {{"YCALC_CTRL_O_IN_THE_SWITCH", "1"}})));
}

}  // namespace
