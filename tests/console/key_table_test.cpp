/*
 * Checks key_code, which turns a key and its held modifiers into a code, a 0 with a second half,
 * or no answer. Two hand-written tables give the expected answers and the combinations that must
 * give none. A final sweep over 256 key values compares which keys answer at all with the rows
 * that pc_keyboard builds separately. The tests share only constants, so they can run in any
 * order.
 */
#include "console/key_table.hpp"
#include "console/pc_keyboard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace {

// Marks a case with no second half. It is negative so that it cannot collide with an expected
// second half, all of which are positive.
constexpr int none = -1;

struct KeyCase {
    const char* name;
    Key key;
    unsigned modifiers;
    // 0 with a pending value is an extended code. 0 with none is still an answer, as for a letter
    // pressed without its character.
    int code;
    int pending;  // the second half of an extended code
};

constexpr unsigned shift = shift_held;
constexpr unsigned ctrl = ctrl_held;
constexpr unsigned alt = alt_held;

// With several modifiers held, Alt wins over Ctrl and Ctrl over Shift: F1 with all three gives
// 104, with Ctrl and Shift 94. F11 does not continue from F10's 68 but starts a separate run at
// 133.
constexpr KeyCase key_cases[] = {
    {"F1", function_key(1), 0, 0, 59},
    {"Shift+F1", function_key(1), shift, 0, 84},
    {"Ctrl+F1", function_key(1), ctrl, 0, 94},
    {"Alt+F1", function_key(1), alt, 0, 104},
    {"F10", function_key(10), 0, 0, 68},
    {"F11", function_key(11), 0, 0, 133},
    {"Alt+F12", function_key(12), alt, 0, 140},
    {"Ctrl+Alt+Shift+F1 takes Alt's column", function_key(1), ctrl | alt | shift, 0, 104},
    {"Ctrl+Shift+F1 takes Ctrl's column", function_key(1), ctrl | shift, 0, 94},
    {"Home", Key::home, 0, 0, 71},
    {"Up", Key::up, 0, 0, 72},
    {"Page Up", Key::page_up, 0, 0, 73},
    {"Left", Key::left, 0, 0, 75},
    {"Right", Key::right, 0, 0, 77},
    {"End", Key::end, 0, 0, 79},
    {"Down", Key::down, 0, 0, 80},
    {"Page Down", Key::page_down, 0, 0, 81},
    {"Insert", Key::insert, 0, 0, 82},
    {"Delete", Key::del, 0, 0, 83},
    {"Shift+Up", Key::up, shift, 0, 72},
    {"Ctrl+Left", Key::left, ctrl, 0, 115},
    {"Alt+Delete", Key::del, alt, 0, 163},
    {"Backspace", Key::backspace, 0, 8, none},
    {"Ctrl+Backspace", Key::backspace, ctrl, 127, none},
    {"Alt+Backspace", Key::backspace, alt, 0, 14},
    {"Tab", Key::tab, 0, 9, none},
    {"Shift+Tab", Key::tab, shift, 0, 15},
    {"Enter", Key::enter, 0, 13, none},
    {"Ctrl+Enter", Key::enter, ctrl, 10, none},
    {"Esc", Key::escape, 0, 27, none},
    {"Ctrl+Esc", Key::escape, ctrl, 27, none},
    {"Alt+Space", Key::space, alt, 32, none},
    {"Ctrl+Space", Key::space, ctrl, 0, 3},
    {"1", digit_key(1), 0, 49, none},
    {"Shift+0", digit_key(0), shift, 41, none},
    {"Shift+2", digit_key(2), shift, 64, none},
    {"Shift+6", digit_key(6), shift, 94, none},
    {"Ctrl+2", digit_key(2), ctrl, 0, 3},
    {"Ctrl+6", digit_key(6), ctrl, 30, none},
    {"Alt+1", digit_key(1), alt, 0, 120},
    {"Alt+0", digit_key(0), alt, 0, 129},
    {"A without its character", letter_key(0), 0, 0, none},
    {"Shift+A", letter_key(0), shift, 65, none},
    {"Ctrl+Z", letter_key(25), ctrl, 26, none},
    {"Ctrl+Shift+C", letter_key(2), ctrl | shift, 3, none},
    {"Alt+A", letter_key(0), alt, 0, 30},
    {"Alt+M", letter_key(12), alt, 0, 50},
    {"keypad 7", keypad_digit_key(7), 0, 55, none},
    {"Shift+keypad 5", keypad_digit_key(5), shift, 0, 76},
    {"Ctrl+keypad 9", keypad_digit_key(9), ctrl, 0, 132},
    {"keypad /", Key::keypad_divide, 0, 47, none},
    {"Shift+keypad *", Key::keypad_multiply, shift, 42, none},
    {"Ctrl+keypad +", Key::keypad_add, ctrl, 0, 144},
    {"Alt+keypad -", Key::keypad_subtract, alt, 0, 74},
    {"backslash", Key::backslash, 0, 92, none},
    {"Shift+grave", Key::grave, shift, 126, none},
    {"Ctrl+backslash", Key::backslash, ctrl, 28, none},
    {"Ctrl+minus", Key::minus, ctrl, 31, none},
    {"Ctrl+left bracket", Key::left_bracket, ctrl, 27, none},
    {"Ctrl+right bracket", Key::right_bracket, ctrl, 29, none},
    {"Alt+equals", Key::equals, alt, 0, 131},
};

TEST(key_code, gives_the_code_and_the_second_half) {
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(c.name);
        // F1 becomes {0, 59} and Enter {13, nullopt}. The explicit optional is needed because
        // nullopt and a plain int have no common type for the conditional.
        const KeyCode expected{c.code,
                               c.pending == none ? std::nullopt : std::optional<int>(c.pending)};
        // An empty result never equals a KeyCode, so a key that is wrongly ignored fails here too.
        EXPECT_EQ(key_code(c.key, c.modifiers), expected);
    }
}

struct IgnoredCase {
    const char* name;
    Key key;
    unsigned modifiers;
};

// The first five are keys that answer without modifiers but have an empty cell in this column. The
// last three are key values with no row at all.
constexpr IgnoredCase ignored_cases[] = {
    {"Ctrl+1", digit_key(1), ctrl},
    {"Ctrl+0", digit_key(0), ctrl},
    {"Alt+keypad 1", keypad_digit_key(1), alt},
    {"Ctrl+slash", Key::slash, ctrl},
    {"Ctrl+equals", Key::equals, ctrl},
    {"Shift alone", static_cast<Key>(0x10), shift},
    {"Caps Lock", static_cast<Key>(0x14), 0},
    {"keypad separator", static_cast<Key>(0x6C), 0},
};

TEST(key_code, keeps_waiting_for_empty_cells_and_unknown_keys) {
    for (const IgnoredCase& c : ignored_cases) {
        SCOPED_TRACE(c.name);
        // Empty is not the same as code 0, which counts as an answer.
        EXPECT_EQ(key_code(c.key, c.modifiers), std::nullopt);
    }
}

// Every row has a plain cell: the keys whose plain cell answers are exactly the
// PC keyboard's rows, none missing and none more.
TEST(key_code, knows_the_keys_of_the_pc_keyboard_and_no_other) {
    std::set<int> keyboard;
    for (const pc_keyboard::Row& row : pc_keyboard::rows()) {
        keyboard.insert(row.virtual_key);
    }
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(testing::Message() << "virtual key " << value);
        // Only the presence of an answer is compared, not its value. Letters give code 0 here, so
        // has_value() is what tells them from unknown keys.
        EXPECT_EQ(key_code(static_cast<Key>(value), 0).has_value(), keyboard.count(value) == 1);
    }
}

}  // namespace
