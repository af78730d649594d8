/*
 * Turns one decoded key press into the code the key wait returns, or into nothing when the wait
 * should go on. press_code takes a whole KeyPress: a character byte becomes a code directly, while
 * a key goes to key_code, which finds its row, lets cell pick the column and unpacks the number
 * stored there. The table is constant and checked while compiling, so calls share no changing
 * state and may come in any order. The second half of an extended code is only handed back in the
 * result; nothing here remembers it between calls.
 */
#include "console/key_table.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

// A cell holds a code (0 to 127), an extended code (0 followed by a second half,
// stored as 0x100 + the second half) or nothing.
using Cell = std::int16_t;
// Empty has to be negative because 0 is a real code: the plain cells of the letters hold it, and
// key_code returns it as code 0 without a second half.
constexpr Cell none = -1;
// The offset keeps extended codes apart from plain ones in a single number: ext(59) is 315, while
// the largest plain code is 127. A second half must be from 1 to 255 to be one that the wait can
// return.
constexpr Cell ext(int second_half) { return static_cast<Cell>(0x100 + second_half); }

// One key with its four possible results. The columns are exclusive: a combination such as
// Ctrl+Shift has no cell of its own and uses the column that cell chooses. The initialisers below
// are positional, so reordering these fields would silently swap the meaning of the columns.
struct Row {
    Key key;
    Cell plain;
    Cell shift;
    Cell ctrl;
    Cell alt;
};

// The second halves of extended codes follow the PC keyboard: F1-F10 59-68 (Shift
// 84-93, Ctrl 94-103, Alt 104-113), F11 and F12 133-140, the cursor keys at their
// keypad scan codes, and Alt with a letter, digit or punctuation key at its scan
// code. Ctrl+Space sends the same NUL as Ctrl+2 on a terminal, so it is given
// Ctrl+2's code 3 on every console.
// clang-format off
constexpr Row rows[] = {
    {Key::backspace,       8,        8,        127,      ext(14)},
    {Key::tab,             9,        ext(15),  ext(148), ext(165)},
    {Key::enter,           13,       13,       10,       ext(28)},
    {Key::escape,          27,       27,       27,       ext(1)},
    {Key::space,           32,       32,       ext(3),   32},

    {digit_key(0),         48,       41,       none,     ext(129)},
    {digit_key(1),         49,       33,       none,     ext(120)},
    {digit_key(2),         50,       64,       ext(3),   ext(121)},
    {digit_key(3),         51,       35,       none,     ext(122)},
    {digit_key(4),         52,       36,       none,     ext(123)},
    {digit_key(5),         53,       37,       none,     ext(124)},
    {digit_key(6),         54,       94,       30,       ext(125)},
    {digit_key(7),         55,       38,       none,     ext(126)},
    {digit_key(8),         56,       42,       none,     ext(127)},
    {digit_key(9),         57,       40,       none,     ext(128)},

    // A letter key always carries its character on a console; the plain cell is
    // that character when the console reports none.
    {letter_key(0),        0,        65,       1,        ext(30)},
    {letter_key(1),        0,        66,       2,        ext(48)},
    {letter_key(2),        0,        67,       3,        ext(46)},
    {letter_key(3),        0,        68,       4,        ext(32)},
    {letter_key(4),        0,        69,       5,        ext(18)},
    {letter_key(5),        0,        70,       6,        ext(33)},
    {letter_key(6),        0,        71,       7,        ext(34)},
    {letter_key(7),        0,        72,       8,        ext(35)},
    {letter_key(8),        0,        73,       9,        ext(23)},
    {letter_key(9),        0,        74,       10,       ext(36)},
    {letter_key(10),       0,        75,       11,       ext(37)},
    {letter_key(11),       0,        76,       12,       ext(38)},
    {letter_key(12),       0,        77,       13,       ext(50)},
    {letter_key(13),       0,        78,       14,       ext(49)},
    {letter_key(14),       0,        79,       15,       ext(24)},
    {letter_key(15),       0,        80,       16,       ext(25)},
    {letter_key(16),       0,        81,       17,       ext(16)},
    {letter_key(17),       0,        82,       18,       ext(19)},
    {letter_key(18),       0,        83,       19,       ext(31)},
    {letter_key(19),       0,        84,       20,       ext(20)},
    {letter_key(20),       0,        85,       21,       ext(22)},
    {letter_key(21),       0,        86,       22,       ext(47)},
    {letter_key(22),       0,        87,       23,       ext(17)},
    {letter_key(23),       0,        88,       24,       ext(45)},
    {letter_key(24),       0,        89,       25,       ext(21)},
    {letter_key(25),       0,        90,       26,       ext(44)},

    {Key::page_up,         ext(73),  ext(73),  ext(132), ext(153)},
    {Key::page_down,       ext(81),  ext(81),  ext(118), ext(161)},
    {Key::end,             ext(79),  ext(79),  ext(117), ext(159)},
    {Key::home,            ext(71),  ext(71),  ext(119), ext(151)},
    {Key::left,            ext(75),  ext(75),  ext(115), ext(155)},
    {Key::up,              ext(72),  ext(72),  ext(141), ext(152)},
    {Key::right,           ext(77),  ext(77),  ext(116), ext(157)},
    {Key::down,            ext(80),  ext(80),  ext(145), ext(160)},
    {Key::insert,          ext(82),  ext(82),  ext(146), ext(162)},
    {Key::del,             ext(83),  ext(83),  ext(147), ext(163)},

    // Shift or Ctrl turns the keypad digits into the cursor keys they carry.
    {keypad_digit_key(0),  48,       ext(82),  ext(146), none},
    {keypad_digit_key(1),  49,       ext(79),  ext(117), none},
    {keypad_digit_key(2),  50,       ext(80),  ext(145), none},
    {keypad_digit_key(3),  51,       ext(81),  ext(118), none},
    {keypad_digit_key(4),  52,       ext(75),  ext(115), none},
    {keypad_digit_key(5),  53,       ext(76),  ext(143), none},
    {keypad_digit_key(6),  54,       ext(77),  ext(116), none},
    {keypad_digit_key(7),  55,       ext(71),  ext(119), none},
    {keypad_digit_key(8),  56,       ext(72),  ext(141), none},
    {keypad_digit_key(9),  57,       ext(73),  ext(132), none},
    {Key::keypad_multiply, 42,       42,       ext(150), ext(55)},
    {Key::keypad_add,      43,       43,       ext(144), ext(78)},
    {Key::keypad_subtract, 45,       45,       ext(142), ext(74)},
    {Key::keypad_decimal,  46,       46,       ext(147), ext(163)},
    {Key::keypad_divide,   47,       47,       ext(149), ext(164)},

    {function_key(1),      ext(59),  ext(84),  ext(94),  ext(104)},
    {function_key(2),      ext(60),  ext(85),  ext(95),  ext(105)},
    {function_key(3),      ext(61),  ext(86),  ext(96),  ext(106)},
    {function_key(4),      ext(62),  ext(87),  ext(97),  ext(107)},
    {function_key(5),      ext(63),  ext(88),  ext(98),  ext(108)},
    {function_key(6),      ext(64),  ext(89),  ext(99),  ext(109)},
    {function_key(7),      ext(65),  ext(90),  ext(100), ext(110)},
    {function_key(8),      ext(66),  ext(91),  ext(101), ext(111)},
    {function_key(9),      ext(67),  ext(92),  ext(102), ext(112)},
    {function_key(10),     ext(68),  ext(93),  ext(103), ext(113)},
    {function_key(11),     ext(133), ext(135), ext(137), ext(139)},
    {function_key(12),     ext(134), ext(136), ext(138), ext(140)},

    {Key::backslash,       92,       124,      28,       ext(43)},
    {Key::slash,           47,       63,       none,     ext(53)},
    {Key::minus,           45,       95,       31,       ext(130)},
    {Key::equals,          61,       43,       none,     ext(131)},
    {Key::left_bracket,    91,       123,      27,       ext(26)},
    {Key::right_bracket,   93,       125,      29,       ext(27)},
    {Key::semicolon,       59,       58,       none,     ext(39)},
    {Key::apostrophe,      39,       34,       none,     ext(40)},
    {Key::comma,           44,       60,       none,     ext(51)},
    {Key::full_stop,       46,       62,       none,     ext(52)},
    {Key::grave,           96,       126,      none,     ext(41)},
};
// clang-format on

// One row for each key, none twice: a row lost or pasted twice stops the build.
static_assert(std::size(rows) == 89);
// Compares each row with the ones before it, which covers every pair once. Being constexpr, it
// runs in the static_assert below and costs nothing at run time.
constexpr bool keys_distinct() {
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (rows[i].key == rows[j].key) {
                return false;
            }
        }
    }
    return true;
}
// key_code stops at the first row that matches, so a second row for the same key would never be
// reached and its codes would be lost without a sign.
static_assert(keys_distinct());

// The order of the tests is the precedence of the modifiers. Ctrl+Shift+F1 gives the Ctrl cell,
// ext(94), not the Shift cell, ext(84); adding Alt gives ext(104). Bits other than the three known
// ones are ignored.
Cell cell(const Row& row, unsigned modifiers) {
    if ((modifiers & alt_held) != 0) {
        return row.alt;
    }
    if ((modifiers & ctrl_held) != 0) {
        return row.ctrl;
    }
    if ((modifiers & shift_held) != 0) {
        return row.shift;
    }
    return row.plain;
}

}  // namespace

// Searches the rows in order, which is enough for a table this small and a call made once for a
// key press. Shift+F1, for example, finds ext(84), stored as 340, and returns code 0 with second
// half 84.
std::optional<KeyCode> key_code(Key key, unsigned modifiers) {
    for (const Row& row : rows) {
        if (row.key != key) {
            continue;
        }
        const Cell c = cell(row, modifiers);
        // An empty cell ends the search with no code, as Alt with a keypad digit does. This test
        // must come before the last return, which would otherwise give -1, the same code as
        // wait_failed.
        if (c == none) {
            return std::nullopt;
        }
        // Removing the offset recovers the second half: 340 - 0x100 = 84. The leading 0 tells the
        // caller that a second half follows.
        if (c >= 0x100) {
            return KeyCode{0, c - 0x100};
        }
        // A plain code leaves the second half empty, so even a cell of 0 stays distinct from an
        // extended code.
        return KeyCode{c, std::nullopt};
    }
    // Reached for a value that has no row, such as the Key{} of value 0 that stands in presses
    // without a key.
    return std::nullopt;
}

// Only the fields that belong to the press's kind are read; the others hold fillers. An empty
// answer means that the wait goes on, not that it failed.
std::optional<KeyCode> press_code(const KeyPress& press) {
    switch (press.kind) {
    // The table is not consulted, and modifiers play no part, once the console has supplied a
    // character. Bytes from 0x80 up come out negative: 0xE0 gives -32.
    case KeyPress::Kind::character: return KeyCode{character_code(press.byte), std::nullopt};
    case KeyPress::Kind::key: return key_code(press.key, press.modifiers);
    // There is no default label, so a compiler that checks switches over enumerations can report a
    // kind added later without a case here.
    case KeyPress::Kind::nothing: break;
    }
    return std::nullopt;
}
