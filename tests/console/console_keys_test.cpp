/*
 * Checks how console input records become key codes, in two steps: console_key_press turns a
 * record into a KeyPress, and press_code turns that into a returned code plus, for some keys, a
 * second code left in pending. The first test compares both steps with the KeyPress fields and
 * with key_code called directly. A table of single records then covers characters, releases and
 * events that give nothing. The last test takes its expected codes from pc_keyboard, so it does
 * not lean on key_code for them.
 */
#include "console/console_keys.hpp"
#include "console/pc_keyboard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Marks pending as holding no second code. The tests set it before each call, so finding it
// afterwards shows that the call left nothing there.
constexpr int none = -1;

// The two leading flags say that the record is a key event and that the key went down; releases
// and other events are written out by hand with one of them false. A character of 0 means the
// press carries none.
ConsoleRecord press(std::uint16_t virtual_key, unsigned char character, std::uint32_t state = 0) {
    return {true, true, virtual_key, character, state};
}

// Runs both steps as one. The caller sets pending first and reads it afterwards.
int code_of(const ConsoleRecord& record, int& pending) {
    return press_code(console_key_press(record), pending);
}

// Every key of the table, by the virtual-key code a console reports for it.
constexpr std::uint16_t table_keys[] = {
    0x08, 0x09, 0x0D, 0x1B, 0x20,                                            // Backspace...Space
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,              // 0 to 9
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C,  // A to L
    0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,  // M to X
    0x59, 0x5A,                                                              // Y, Z
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2D, 0x2E,              // cursor keys
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,              // keypad 0 to 9
    0x6A, 0x6B, 0x6D, 0x6E, 0x6F,                                            // keypad * + - . /
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B,  // F1 to F12
    0xDC, 0xBF, 0xBD, 0xBB, 0xDB, 0xDD, 0xBA, 0xDE, 0xBC, 0xBE, 0xC0,  // \ / - = [ ] ; ' , . `
};
// Guards against a key dropped from or added to the list by mistake; the last test expects the
// same number of rows from pc_keyboard.
static_assert(std::size(table_keys) == 89);

// A press without a character is its key with the modifiers the control-key
// state holds, whichever of the two bits of Alt or Ctrl is set.
TEST(console_key_press, gives_every_key_of_the_table_in_every_column) {
    // state is what goes into the record, modifiers what must come out. Left and right Ctrl differ
    // in state but share one expected value.
    struct Column {
        const char* name;
        std::uint32_t state;
        unsigned modifiers;
    };
    const Column columns[] = {
        {"plain", 0, 0},
        {"Shift", shift_pressed, shift_held},
        {"left Ctrl", left_ctrl_pressed, ctrl_held},
        {"right Ctrl", right_ctrl_pressed, ctrl_held},
        {"left Alt", left_alt_pressed, alt_held},
        {"right Alt", right_alt_pressed, alt_held},
        {"Ctrl+Shift", left_ctrl_pressed | shift_pressed, ctrl_held | shift_held},
        {"Num Lock and Caps Lock change nothing", 0x0020 | 0x0080, 0},
    };
    for (std::uint16_t vk : table_keys) {
        for (const Column& column : columns) {
            SCOPED_TRACE(testing::Message() << "virtual key " << vk << ", " << column.name);
            const KeyPress p = console_key_press(press(vk, 0, column.state));
            // Stops the test at the first press that is not a key, since key and modifiers are
            // compared next.
            ASSERT_EQ(p.kind, KeyPress::Kind::key);
            EXPECT_EQ(static_cast<int>(p.key), vk);
            EXPECT_EQ(p.modifiers, column.modifiers);
            int pending = none;
            // The expected second code has its own variable, so a value written by one path cannot
            // hide that the other wrote none.
            int expected_pending = none;
            EXPECT_EQ(code_of(press(vk, 0, column.state), pending),
                      key_code(static_cast<Key>(vk), column.modifiers, expected_pending));
            EXPECT_EQ(pending, expected_pending);
        }
    }
}

struct RecordCase {
    const char* name;
    ConsoleRecord record;
    int code;
    int pending;
};

// A character decides the code by itself: 0xA6 is 166, which as a signed char is 166 - 256 = -90.
// Without one, the key and modifiers decide: Alt+F1 returns 0 and leaves 104 in pending.
const RecordCase record_cases[] = {
    {"Esc", press(0x1B, 27), 27, none},
    {"F1", press(0x70, 0), 0, 59},
    {"Alt+F1", press(0x70, 0, right_alt_pressed), 0, 104},
    {"Ctrl+Alt+F1 takes Alt's column", press(0x70, 0, left_alt_pressed | left_ctrl_pressed), 0,
     104},
    {"Ctrl+C carries 3", press('C', 3, left_ctrl_pressed), 3, none},
    {"Shift+Tab carries Tab's character", press(0x09, 9, shift_pressed), 9, none},
    {"a Cyrillic letter in code page 866", press('F', 0xA6), -90, none},
    {"Alt+a carries a", press('A', 'a', left_alt_pressed), 97, none},
    {"Alt Gr+Q carries @", press('Q', '@', left_ctrl_pressed | right_alt_pressed), 64, none},
    {"Ctrl+2 without a character", press('2', 0, left_ctrl_pressed), 0, 3},
    {"Ctrl+1 has no code", press('1', 0, left_ctrl_pressed), key_ignored, none},
    {"Shift alone", press(0x10, 0, shift_pressed), key_ignored, none},
    {"Ctrl alone", press(0x11, 0, left_ctrl_pressed), key_ignored, none},
    {"Alt alone", press(0x12, 0, left_alt_pressed), key_ignored, none},
    {"Caps Lock", press(0x14, 0), key_ignored, none},
    {"a virtual-key code past the table's range", press(0x141, 0), key_ignored, none},
    {"a release with a character", {true, false, 'A', 'a', 0}, key_ignored, none},
    {"a release without one", {true, false, 0x70, 0, 0}, key_ignored, none},
    {"no key event (mouse, focus, menu, buffer size)",
     {false, true, 0x1B, 27, 0},
     key_ignored,
     none},
};

TEST(console_key_press, gives_a_character_a_key_or_nothing) {
    for (const RecordCase& c : record_cases) {
        SCOPED_TRACE(c.name);
        int pending = none;
        EXPECT_EQ(code_of(c.record, pending), c.code);
        EXPECT_EQ(pending, c.pending);
    }
}

// Every cell of the key table, from records without a character as a console
// sends them: ENHANCED_KEY on the cursor and navigation keys and keypad /, the
// lock keys' bits, left and right Ctrl and Alt.
TEST(console_key_press, gives_every_cell_as_the_pc_keyboard_does) {
    constexpr std::uint32_t enhanced_key = 0x0100;
    constexpr std::uint32_t locks = 0x0020 | 0x0040 | 0x0080;  // Num, Scroll, Caps Lock
    struct Column {
        const char* name;
        std::uint32_t state;
        // A pointer to member, so that one loop can read a different column of each row through
        // row.*column.cell.
        pc_keyboard::Cell pc_keyboard::Row::*cell;
    };
    const Column columns[] = {
        {"plain", 0, &pc_keyboard::Row::plain},
        {"plain, locks on", locks, &pc_keyboard::Row::plain},
        {"Shift", shift_pressed, &pc_keyboard::Row::shift},
        {"Shift, locks on", shift_pressed | locks, &pc_keyboard::Row::shift},
        {"left Ctrl", left_ctrl_pressed, &pc_keyboard::Row::ctrl},
        {"right Ctrl, locks on", right_ctrl_pressed | locks, &pc_keyboard::Row::ctrl},
        {"left Alt", left_alt_pressed, &pc_keyboard::Row::alt},
        {"right Alt, locks on", right_alt_pressed | locks, &pc_keyboard::Row::alt},
    };
    const std::vector<pc_keyboard::Row> rows = pc_keyboard::rows();
    // Without this, an empty or short table would let the loop below pass with keys unchecked.
    ASSERT_EQ(rows.size(), 89U);
    for (const pc_keyboard::Row& row : rows) {
        // Among the keys of table_keys, the range takes in 0x21 to 0x28, 0x2D and 0x2E; 0x6F is
        // keypad /.
        const bool enhanced =
            (row.virtual_key >= 0x21 && row.virtual_key <= 0x2E) || row.virtual_key == 0x6F;
        for (const Column& column : columns) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << column.name);
            // The extra bits must not change the result: with locks on, a cursor key gets 0x00E0 |
            // 0x0100 besides its modifier bit, yet the same cell is expected as with locks off.
            const std::uint32_t state = column.state | (enhanced ? enhanced_key : 0);
            const pc_keyboard::Cell expected = row.*column.cell;
            int pending = none;
            EXPECT_EQ(code_of(press(row.virtual_key, 0, state), pending), expected.code);
            EXPECT_EQ(pending, expected.pending);
        }
    }
}

}  // namespace
