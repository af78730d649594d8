#include "console/windows/console_records.hpp"
#include "console/pc_keyboard.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

ConsoleRecord press(std::uint16_t virtual_key, unsigned char character, std::uint32_t state = 0) {
    return {true, true, virtual_key, character, state};
}

std::optional<KeyCode> code_of(const ConsoleRecord& record) {
    return press_code(console_key_press(record));
}

using pc_keyboard::code;
using pc_keyboard::extended;
using pc_keyboard::nothing;

// Without Ctrl or Alt, a console's press of a digit or punctuation key always
// carries its character, but for a dead key, which is no key press by itself.
bool dead_key(const pc_keyboard::Row& row, std::uint32_t state) {
    const bool types_a_sign = row.kind == pc_keyboard::Kind::character && row.character < 0x80 &&
                              (std::isdigit(static_cast<int>(row.character)) != 0 ||
                               std::ispunct(static_cast<int>(row.character)) != 0);
    const std::uint32_t ctrl_or_alt =
        left_ctrl_pressed | right_ctrl_pressed | left_alt_pressed | right_alt_pressed;
    return types_a_sign && (state & ctrl_or_alt) == 0;
}

// What a console gives for a press of the row's key that carries no character:
// the key table's cell, or nothing for a dead key.
pc_keyboard::Cell without_character(const pc_keyboard::Row& row, std::uint32_t state,
                                    const pc_keyboard::Cell& cell) {
    return dead_key(row, state) ? nothing : cell;
}

// A press without a character, as a console sends it (ENHANCED_KEY on the
// cursor and navigation keys and keypad /), is its key with the modifiers the
// control-key state holds, whichever of the two bits of Alt or Ctrl is set and
// whatever locks are on, and gives what the PC keyboard gives for it in that
// column.
TEST(console_key_press, gives_every_key_of_the_table_in_every_column) {
    constexpr std::uint32_t enhanced_key = 0x0100;
    constexpr std::uint32_t locks = 0x0020 | 0x0040 | 0x0080;  // Num, Scroll, Caps Lock
    struct Column {
        const char* name;
        std::uint32_t state;
        unsigned modifiers;
        pc_keyboard::Cell pc_keyboard::Row::*cell;
    };
    const Column columns[] = {
        {"plain", 0, 0, &pc_keyboard::Row::plain},
        {"plain, locks on", locks, 0, &pc_keyboard::Row::plain},
        {"Shift", shift_pressed, shift_held, &pc_keyboard::Row::shift},
        {"Shift, locks on", shift_pressed | locks, shift_held, &pc_keyboard::Row::shift},
        {"left Ctrl", left_ctrl_pressed, ctrl_held, &pc_keyboard::Row::ctrl},
        {"right Ctrl", right_ctrl_pressed, ctrl_held, &pc_keyboard::Row::ctrl},
        {"right Ctrl, locks on", right_ctrl_pressed | locks, ctrl_held, &pc_keyboard::Row::ctrl},
        {"left Alt", left_alt_pressed, alt_held, &pc_keyboard::Row::alt},
        {"right Alt", right_alt_pressed, alt_held, &pc_keyboard::Row::alt},
        {"right Alt, locks on", right_alt_pressed | locks, alt_held, &pc_keyboard::Row::alt},
        {"Ctrl+Shift", left_ctrl_pressed | shift_pressed, ctrl_held | shift_held,
         &pc_keyboard::Row::ctrl},
    };
    for (const pc_keyboard::Row& row : pc_keyboard::rows()) {
        const std::uint16_t vk = row.virtual_key;
        const bool enhanced = (vk >= 0x21 && vk <= 0x2E) || vk == 0x6F;
        for (const Column& column : columns) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << column.name);
            const std::uint32_t state = column.state | (enhanced ? enhanced_key : 0);
            const KeyPress p = console_key_press(press(vk, 0, state));
            if (dead_key(row, state)) {
                EXPECT_EQ(p.kind, KeyPress::Kind::nothing);
                continue;
            }
            ASSERT_EQ(p.kind, KeyPress::Kind::key);
            EXPECT_EQ(static_cast<int>(p.key), vk);
            EXPECT_EQ(p.modifiers, column.modifiers);
            EXPECT_EQ(code_of(press(vk, 0, state)),
                      without_character(row, state, row.*column.cell));
        }
    }
}

ConsoleRecord release(std::uint16_t virtual_key, unsigned char character, std::uint32_t state = 0) {
    return {true, false, virtual_key, character, state};
}

// Records in the order a console sends them for one typed key (after the
// KEY_EVENT_RECORD documentation: the control-key state of each record, with
// ENHANCED_KEY on the grey keys only; with Num Lock off the keypad's digits
// have the cursor keys' virtual-key codes), and the codes they give: at most
// one key press per record, the rest give nothing.
TEST(console_key_press, takes_a_character_typed_as_alt_and_keypad_digits) {
    constexpr std::uint16_t end = 0x23;
    constexpr std::uint16_t right = 0x27;
    constexpr std::uint16_t clear = 0x0C;
    constexpr std::uint16_t numpad1 = 0x61;
    constexpr std::uint16_t numpad6 = 0x66;
    constexpr std::uint32_t num_lock = 0x0020;
    constexpr std::uint32_t alt = left_alt_pressed;
    struct SequenceCase {
        const char* name;
        std::vector<ConsoleRecord> records;
        std::vector<pc_keyboard::Cell> codes;
    };
    const SequenceCase cases[] = {
        {"Alt+166, Num Lock on",
         {press(alt_key, 0, alt | num_lock), press(numpad1, 0, alt | num_lock),
          release(numpad1, 0, alt | num_lock), press(numpad6, 0, alt | num_lock),
          release(numpad6, 0, alt | num_lock), press(numpad6, 0, alt | num_lock),
          release(numpad6, 0, alt | num_lock), release(alt_key, 0xA6, num_lock)},
         {code(-90)}},
        {"Alt+166, Num Lock off",
         {press(alt_key, 0, alt), press(end, 0, alt), release(end, 0, alt), press(right, 0, alt),
          release(right, 0, alt), press(right, 0, alt), release(right, 0, alt),
          release(alt_key, 0xA6, 0)},
         {code(-90)}},
        {"Alt and keypad 5, Num Lock off, composing nothing",
         {press(alt_key, 0, alt), press(clear, 0, alt), release(clear, 0, alt),
          release(alt_key, 0, 0)},
         {}},
        {"Alt and the grey End",
         {press(alt_key, 0, alt), press(end, 0, alt | enhanced_key)},
         {extended(159)}},
        {"Alt and the grey Right",
         {press(alt_key, 0, alt), press(right, 0, alt | enhanced_key)},
         {extended(157)}},
        {"Ctrl+Alt and keypad End, Num Lock off: Alt's column",
         {press(end, 0, alt | left_ctrl_pressed)},
         {extended(159)}},
        {"keypad End, Num Lock off, without Alt", {press(end, 0)}, {extended(79)}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pc_keyboard::Cell> codes;
        for (const ConsoleRecord& record : c.records) {
            if (const auto got = code_of(record)) {
                codes.push_back(got);
            }
        }
        EXPECT_EQ(codes, c.codes);
    }
}

// With Num Lock off each of the keypad's ten digit positions sends the cursor
// key above it, without ENHANCED_KEY: held with Alt, each is a digit of the
// character typed, whatever its position. Alt+16 and then the digit d types
// the character 160 + d.
TEST(console_key_press, takes_every_keypad_position_as_a_digit_typed_with_alt) {
    constexpr std::uint32_t alt = left_alt_pressed;
    // In digit order, 0 to 9: Insert, End, Down, Page Down, Left, Clear (5),
    // Right, Home, Up, Page Up.
    constexpr std::uint16_t positions[] = {0x2D, 0x23, 0x28, 0x22, 0x25,
                                           0x0C, 0x27, 0x24, 0x26, 0x21};
    for (int digit = 0; digit < 10; ++digit) {
        SCOPED_TRACE(digit);
        const std::uint16_t vk = positions[digit];
        const auto typed = static_cast<unsigned char>(160 + digit);
        const std::vector<ConsoleRecord> records = {
            press(alt_key, 0, alt),        press(positions[1], 0, alt),
            release(positions[1], 0, alt), press(positions[6], 0, alt),
            release(positions[6], 0, alt), press(vk, 0, alt),
            release(vk, 0, alt),           release(alt_key, typed, 0)};
        std::vector<pc_keyboard::Cell> codes;
        for (const ConsoleRecord& record : records) {
            if (const auto got = code_of(record)) {
                codes.push_back(got);
            }
        }
        EXPECT_EQ(codes, std::vector<pc_keyboard::Cell>{code(static_cast<signed char>(typed))});
    }
}

struct RecordCase {
    const char* name = nullptr;
    ConsoleRecord record{};
    pc_keyboard::Cell code;
};

const RecordCase record_cases[] = {
    {"Esc", press(0x1B, 27), code(27)},
    {"F1", press(0x70, 0), extended(59)},
    {"Alt+F1", press(0x70, 0, right_alt_pressed), extended(104)},
    {"Ctrl+Alt+F1 takes Alt's column", press(0x70, 0, left_alt_pressed | left_ctrl_pressed),
     extended(104)},
    {"Ctrl+C carries 3", press('C', 3, left_ctrl_pressed), code(3)},
    {"Shift+Tab carries Tab's character", press(0x09, 9, shift_pressed), code(9)},
    {"a Cyrillic letter in code page 866", press('F', 0xA6), code(-90)},
    {"Alt+a carries a", press('A', 'a', left_alt_pressed), code(97)},
    {"Alt Gr+Q carries @", press('Q', '@', left_ctrl_pressed | right_alt_pressed), code(64)},
    {"Ctrl+2 without a character", press('2', 0, left_ctrl_pressed), extended(3)},
    {"Ctrl+1 has no code", press('1', 0, left_ctrl_pressed), nothing},
    {"Shift alone", press(0x10, 0, shift_pressed), nothing},
    {"Ctrl alone", press(0x11, 0, left_ctrl_pressed), nothing},
    {"Alt alone", press(0x12, 0, left_alt_pressed), nothing},
    {"Caps Lock", press(0x14, 0), nothing},
    {"a virtual-key code past the table's range", press(0x141, 0), nothing},
    {"a release with a character", {true, false, 'A', 'a', 0}, nothing},
    {"Alt's release with a character: Alt and keypad digits",
     {true, false, alt_key, 0xA6, 0},
     code(-90)},
    {"Alt's release without one", {true, false, alt_key, 0, left_alt_pressed}, nothing},
    {"a keypad digit with Alt held", press(0x61, 0, left_alt_pressed), nothing},
    {"a dead key", press(0xDC, 0), nothing},
    {"a dead key with Shift", press('6', 0, shift_pressed), nothing},
    {"a dead key on a punctuation key with Shift", press(0xDE, 0, shift_pressed), nothing},
    {"Ctrl with a punctuation key is no dead key", press(0xDB, 0, left_ctrl_pressed), code(27)},
    {"Alt with a digit is no dead key", press('1', 0, left_alt_pressed), extended(120)},
    {"a release without one", {true, false, 0x70, 0, 0}, nothing},
    {"no key event (mouse, focus, menu, buffer size)", {false, true, 0x1B, 27, 0}, nothing},
};

TEST(console_key_press, gives_a_character_a_key_or_nothing) {
    for (const RecordCase& c : record_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_of(c.record), c.code);
    }
}

}  // namespace
