#include "console/pc_keyboard.hpp"
#include "console/posix/terminal_sequences.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

namespace {

Sequence sequence(unsigned char introducer, std::initializer_list<std::uint16_t> parameters,
                  unsigned char final) {
    Sequence s{};
    s.introducer = introducer;
    for (const std::uint16_t p : parameters) {
        s.parameters[s.parameter_count++] = p;
    }
    s.final = final;
    return s;
}

Sequence csi(std::initializer_list<std::uint16_t> parameters, unsigned char final) {
    return sequence(Sequence::csi, parameters, final);
}

void expect_cell(const KeyPress& press, const pc_keyboard::Cell& expected) {
    EXPECT_EQ(press_code(press), expected);
}

// The key table's row for a virtual-key code.
pc_keyboard::Row row_of(std::uint16_t virtual_key) {
    for (const pc_keyboard::Row& row : pc_keyboard::rows()) {
        if (row.virtual_key == virtual_key) {
            return row;
        }
    }
    ADD_FAILURE() << "no row for virtual key " << virtual_key;
    return {};
}

// kitty's numbers for its keypad keys, from its documentation, and the key each
// is in the table (0 for those with no row), with the numbers beside them (F35
// and Play) that are no keypad key.
TEST(terminal_sequences, gives_every_kitty_keypad_number) {
    struct Number {
        std::uint16_t number;
        std::uint16_t virtual_key;
    };
    // KP_BEGIN (57427), keypad 5 with Num Lock off, is the keypad 5 row.
    const Number numbers[] = {
        {57398, 0},    {57399, 0x60}, {57400, 0x61}, {57401, 0x62}, {57402, 0x63}, {57403, 0x64},
        {57404, 0x65}, {57405, 0x66}, {57406, 0x67}, {57407, 0x68}, {57408, 0x69}, {57409, 0x6E},
        {57410, 0x6F}, {57411, 0x6A}, {57412, 0x6D}, {57413, 0x6B}, {57414, 0x0D}, {57415, 0},
        {57416, 0},    {57417, 0x25}, {57418, 0x27}, {57419, 0x26}, {57420, 0x28}, {57421, 0x21},
        {57422, 0x22}, {57423, 0x24}, {57424, 0x23}, {57425, 0x2D}, {57426, 0x2E}, {57427, 0x65},
        {57428, 0},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.number);
        if (n.virtual_key == 0) {
            for (const std::uint16_t modifiers :
                 {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{5}}) {
                expect_cell(sequence_press(csi({n.number, modifiers}, 'u')), pc_keyboard::nothing);
            }
            continue;
        }
        const pc_keyboard::Row row = row_of(n.virtual_key);
        expect_cell(sequence_press(csi({n.number}, 'u')), row.plain);
        expect_cell(sequence_press(csi({n.number, 2}, 'u')), row.shift);
        expect_cell(sequence_press(csi({n.number, 5}, 'u')), row.ctrl);
    }
}

// Each modifier bit alone and with Shift, in kitty's parameter (Shift 1, Alt 2,
// Ctrl 4, Super 8, Hyper 16, Meta 32, Caps Lock 64, Num Lock 128) and xterm's
// (Shift 1, Alt 2, Ctrl 4, Meta 8), on a letter and on a key with no
// character. Meta counts as Alt; Super, Hyper and the locks change nothing.
TEST(terminal_sequences, reads_each_modifier_bit) {
    struct Bit {
        const char* name;
        std::uint16_t kitty;
        std::uint16_t xterm;  // 0: xterm has no such bit
        bool shift;
        bool alt;
        bool ctrl;
    };
    const Bit bits[] = {
        {"none", 0, 0, false, false, false},       {"Shift", 1, 1, true, false, false},
        {"Alt", 2, 2, false, true, false},         {"Ctrl", 4, 4, false, false, true},
        {"Super", 8, 0, false, false, false},      {"Hyper", 16, 0, false, false, false},
        {"Meta", 32, 8, false, true, false},       {"Caps Lock", 64, 0, false, false, false},
        {"Num Lock", 128, 0, false, false, false},
    };
    const pc_keyboard::Row up = row_of(0x26);
    for (const Bit& bit : bits) {
        for (const bool with_shift : {false, true}) {
            SCOPED_TRACE(testing::Message() << bit.name << (with_shift ? " and Shift" : ""));
            const bool shift = bit.shift || with_shift;
            // The key table's column, and what a letter gives: Alt leaves the
            // character, Shift makes it a capital, Ctrl its control code.
            const pc_keyboard::Cell up_cell = bit.alt    ? up.alt
                                              : bit.ctrl ? up.ctrl
                                              : shift    ? up.shift
                                                         : up.plain;
            const pc_keyboard::Cell a_cell = pc_keyboard::code(bit.ctrl ? 1 : shift ? 'A' : 'a');
            const auto extra = static_cast<std::uint16_t>(with_shift && !bit.shift ? 1 : 0);
            const auto kitty = static_cast<std::uint16_t>(1 + bit.kitty + extra);
            expect_cell(sequence_press(csi({'a', kitty}, 'u')), a_cell);
            expect_cell(sequence_press(csi({57419, kitty}, 'u')), up_cell);  // keypad Up
            if (bit.xterm != 0 || bit.kitty == 0) {
                const auto xterm = static_cast<std::uint16_t>(1 + bit.xterm + extra);
                expect_cell(sequence_press(csi({27, xterm, 'a'}, '~')), a_cell);
                expect_cell(sequence_press(csi({1, xterm}, 'A')), up_cell);
            }
        }
    }
}

// Every number of "CSI n ~" that VT, xterm, rxvt and the Linux console send
// from 11 to 34, plain and with Ctrl: F1-F5 at 11-15, F6-F10 at 17-21, F11 and
// F12 at 23 and 24, and rxvt's F13-F20 (Shift+F3 to Shift+F10) at 25, 26, 28,
// 29 and 31-34; 16, 22, 27 and 30 are no key.
TEST(terminal_sequences, gives_every_function_key_number) {
    struct Number {
        std::uint16_t number;
        int function;  // 0: no key
        bool shift;
    };
    const Number numbers[] = {
        {11, 1, false},  {12, 2, false}, {13, 3, false},  {14, 4, false},  {15, 5, false},
        {16, 0, false},  {17, 6, false}, {18, 7, false},  {19, 8, false},  {20, 9, false},
        {21, 10, false}, {22, 0, false}, {23, 11, false}, {24, 12, false}, {25, 3, true},
        {26, 4, true},   {27, 0, false}, {28, 5, true},   {29, 6, true},   {30, 0, false},
        {31, 7, true},   {32, 8, true},  {33, 9, true},   {34, 10, true},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.number);
        if (n.function == 0) {
            expect_cell(sequence_press(csi({n.number}, '~')), pc_keyboard::nothing);
            expect_cell(sequence_press(csi({n.number, 5}, '~')), pc_keyboard::nothing);
            continue;
        }
        const pc_keyboard::Row row = row_of(static_cast<std::uint16_t>(0x70 + n.function - 1));
        expect_cell(sequence_press(csi({n.number}, '~')), n.shift ? row.shift : row.plain);
        expect_cell(sequence_press(csi({n.number, 2}, '~')), row.shift);
        expect_cell(sequence_press(csi({n.number, 5}, '~')), row.ctrl);
        expect_cell(sequence_press(csi({n.number, 3}, '~')), row.alt);
    }
}

// Shift+Tab is "CSI Z"; xterm adds the other modifiers as "CSI 1 ; m Z".
TEST(terminal_sequences, gives_shift_tab_with_its_modifiers) {
    const pc_keyboard::Row tab = row_of(0x09);
    expect_cell(sequence_press(csi({}, 'Z')), tab.shift);
    expect_cell(sequence_press(csi({1, 2}, 'Z')), tab.shift);
    expect_cell(sequence_press(csi({1, 6}, 'Z')), tab.ctrl);
    expect_cell(sequence_press(csi({1, 4}, 'Z')), tab.alt);
}

// "CSI row ; column R" answers a cursor position query; from the first row it
// looks like F3 with modifiers, which xterm numbers 2 to 16. A second number
// that no modifier gives makes it a report.
TEST(terminal_sequences, passes_over_cursor_reports_from_the_first_row) {
    const pc_keyboard::Row f3 = row_of(0x72);
    expect_cell(sequence_press(csi({1, 1}, 'R')), pc_keyboard::nothing);
    expect_cell(sequence_press(csi({1, 2}, 'R')), f3.shift);
    expect_cell(sequence_press(csi({1, 5}, 'R')), f3.ctrl);
    expect_cell(sequence_press(csi({1, 16}, 'R')), f3.alt);
    expect_cell(sequence_press(csi({1, 17}, 'R')), pc_keyboard::nothing);
    expect_cell(sequence_press(csi({1, 80}, 'R')), pc_keyboard::nothing);
    expect_cell(sequence_press(csi({12, 5}, 'R')), pc_keyboard::nothing);
    expect_cell(sequence_press(sequence(Sequence::ss3, {}, 'R')), f3.plain);
}

// Shift on the first and last letter of each alphabet, named by kitty.
TEST(terminal_sequences, gives_the_capital_of_each_alphabets_first_and_last_letter) {
    struct Case {
        std::uint16_t small;
        int capital;  // its code: the capital's code page 866 byte as a signed value
    };
    const Case cases[] = {
        {'a', 'A'}, {'z', 'Z'}, {0x0430, -128}, {0x044F, -97}, {0x0451, -16}, {0x0401, -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.small);
        expect_cell(sequence_press(csi({c.small, 2}, 'u')), pc_keyboard::code(c.capital));
    }
}

}  // namespace
