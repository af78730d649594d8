#pragma once

// What each key of the key table gives in each column, written from the rules
// the program documents and the PC keyboard's extended codes, not from the
// program's own table: scan codes from the physical layout, F1-F10 from 59 (Shift
// from 84, Ctrl from 94, Alt from 104), Alt with a key at its scan code (118 past
// it on the top row), the cursor keys' Ctrl codes from the PC BIOS.

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc_keyboard {

// One cell: a code, an extended code (0 and a second half), or nothing.
struct Cell {
    int code;     // INT_MIN: the wait goes on
    int pending;  // the second half; -1 for none
};

inline constexpr Cell nothing{INT_MIN, -1};
inline constexpr Cell code(int value) { return {value, -1}; }
inline constexpr Cell extended(int second_half) { return {0, second_half}; }

enum class Kind {
    named,      // a key with no character: function, cursor and navigation keys
    keypad,     // the numeric keypad's keys
    character,  // a key that types a character
};

struct Row {
    std::string name;
    std::uint16_t virtual_key;  // as Windows numbers it (VK_...)
    Kind kind;
    char32_t character;  // a character key's unshifted character
    Cell plain, shift, ctrl, alt;
};

// The scan codes of the keys of a row of the main block, from its first.
inline int scan_code(std::string_view row, char c, int first) {
    return first + static_cast<int>(row.find(c));
}

// A key's name and number, "F1" or "keypad 0".
inline std::string numbered(std::string_view name, int number) {
    std::string text(name);
    text += std::to_string(number);
    return text;
}

inline std::vector<Row> rows() {
    std::vector<Row> rows;
    // F1 to F12.
    for (int i = 0; i < 10; ++i) {
        rows.push_back({numbered("F", i + 1), static_cast<std::uint16_t>(0x70 + i), Kind::named, 0,
                        extended(59 + i), extended(84 + i), extended(94 + i), extended(104 + i)});
    }
    for (int i = 0; i < 2; ++i) {
        rows.push_back({numbered("F", i + 11), static_cast<std::uint16_t>(0x7A + i), Kind::named, 0,
                        extended(133 + i), extended(135 + i), extended(137 + i),
                        extended(139 + i)});
    }
    // The cursor and navigation keys: their keypad scan codes, Alt 80 past
    // them, and the BIOS's Ctrl codes.
    struct Cursor {
        const char* name;
        std::uint16_t virtual_key;
        int scan;
        int ctrl;
        char keypad_digit;  // the keypad digit that carries it
    };
    const Cursor cursor[] = {
        {"Home", 0x24, 71, 119, '7'},    {"Up", 0x26, 72, 141, '8'},
        {"Page Up", 0x21, 73, 132, '9'}, {"Left", 0x25, 75, 115, '4'},
        {"Right", 0x27, 77, 116, '6'},   {"End", 0x23, 79, 117, '1'},
        {"Down", 0x28, 80, 145, '2'},    {"Page Down", 0x22, 81, 118, '3'},
        {"Insert", 0x2D, 82, 146, '0'},  {"Delete", 0x2E, 83, 147, '.'},
    };
    for (const Cursor& c : cursor) {
        rows.push_back({c.name, c.virtual_key, Kind::named, 0, extended(c.scan), extended(c.scan),
                        extended(c.ctrl), extended(c.scan + 80)});
    }
    // The keypad digits: the character, or with Shift or Ctrl the cursor key the
    // digit carries (5 carries none: scan code 76, Ctrl 143); no Alt cell.
    for (int d = 0; d <= 9; ++d) {
        Cell shift = extended(76);
        Cell ctrl = extended(143);
        for (const Cursor& c : cursor) {
            if (c.keypad_digit == '0' + d) {
                shift = extended(c.scan);
                ctrl = extended(c.ctrl);
            }
        }
        rows.push_back({numbered("keypad ", d), static_cast<std::uint16_t>(0x60 + d), Kind::keypad,
                        0, code('0' + d), shift, ctrl, nothing});
    }
    // The keypad's operators: their characters, the BIOS's Ctrl codes, Alt at
    // their scan codes (. is Delete, / the BIOS's 164).
    rows.push_back(
        {"keypad *", 0x6A, Kind::keypad, 0, code('*'), code('*'), extended(150), extended(55)});
    rows.push_back(
        {"keypad +", 0x6B, Kind::keypad, 0, code('+'), code('+'), extended(144), extended(78)});
    rows.push_back(
        {"keypad -", 0x6D, Kind::keypad, 0, code('-'), code('-'), extended(142), extended(74)});
    rows.push_back(
        {"keypad .", 0x6E, Kind::keypad, 0, code('.'), code('.'), extended(147), extended(163)});
    rows.push_back(
        {"keypad /", 0x6F, Kind::keypad, 0, code('/'), code('/'), extended(149), extended(164)});

    // The letters: the event's own character (none here), Shift's capital,
    // Ctrl's control code, Alt at the scan code of the letter's row.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const int i = letter - 'a';
        const std::string_view upper = "qwertyuiop";
        const std::string_view middle = "asdfghjkl";
        const int scan = upper.find(letter) != std::string_view::npos ? scan_code(upper, letter, 16)
                         : middle.find(letter) != std::string_view::npos
                             ? scan_code(middle, letter, 30)
                             : scan_code("zxcvbnm", letter, 44);
        rows.push_back({std::string(1, letter), static_cast<std::uint16_t>(0x41 + i),
                        Kind::character, static_cast<char32_t>(letter), code(0), code('A' + i),
                        code(1 + i), extended(scan)});
    }
    // The top row: digits, Shift's signs of a US keyboard, Ctrl+2 NUL and
    // Ctrl+6 RS, Alt 118 past the scan code.
    const std::string_view top = "1234567890-=";
    const std::string_view top_shifted = "!@#$%^&*()_+";
    for (char c : top) {
        const int scan = scan_code(top, c, 2);
        const char shifted = top_shifted[top.find(c)];
        Cell ctrl = c == '2' ? extended(3) : c == '6' ? code(30) : c == '-' ? code(31) : nothing;
        const std::uint16_t vk = c >= '0' && c <= '9' ? static_cast<std::uint16_t>(c)
                                 : c == '-'           ? 0xBD
                                                      : 0xBB;
        rows.push_back({std::string(1, c), vk, Kind::character, static_cast<char32_t>(c), code(c),
                        code(shifted), ctrl, extended(scan + 118)});
    }
    // The other punctuation keys, at their scan codes, with the ASCII control
    // codes that Ctrl gives for \ [ ].
    struct Punctuation {
        char c;
        char shifted;
        std::uint16_t virtual_key;
        int scan;
    };
    const Punctuation punctuation[] = {
        {'[', '{', 0xDB, 26},  {']', '}', 0xDD, 27}, {';', ':', 0xBA, 39},
        {'\'', '"', 0xDE, 40}, {'`', '~', 0xC0, 41}, {'\\', '|', 0xDC, 43},
        {',', '<', 0xBC, 51},  {'.', '>', 0xBE, 52}, {'/', '?', 0xBF, 53},
    };
    for (const Punctuation& p : punctuation) {
        const Cell ctrl = p.c == '['    ? code(27)
                          : p.c == ']'  ? code(29)
                          : p.c == '\\' ? code(28)
                                        : nothing;
        rows.push_back({std::string(1, p.c), p.virtual_key, Kind::character,
                        static_cast<char32_t>(p.c), code(p.c), code(p.shifted), ctrl,
                        extended(p.scan)});
    }
    // The keys with control characters. Ctrl+Space sends NUL on a terminal, as
    // Ctrl+2 does, and gives Ctrl+2's code everywhere.
    rows.push_back(
        {"Backspace", 0x08, Kind::character, 0x7F, code(8), code(8), code(127), extended(14)});
    rows.push_back(
        {"Tab", 0x09, Kind::character, '\t', code(9), extended(15), extended(148), extended(165)});
    rows.push_back(
        {"Enter", 0x0D, Kind::character, '\r', code(13), code(13), code(10), extended(28)});
    rows.push_back({"Esc", 0x1B, Kind::character, 0x1B, code(27), code(27), code(27), extended(1)});
    rows.push_back(
        {"Space", 0x20, Kind::character, ' ', code(32), code(32), extended(3), code(32)});
    return rows;
}

}  // namespace pc_keyboard
