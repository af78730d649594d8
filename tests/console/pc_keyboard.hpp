#pragma once

// What each key of the key table gives in each column, written from the rules
// the program documents and the PC keyboard's extended codes, not from the
// program's own table: scan codes from the physical layout, F1-F10 from 59 (Shift
// from 84, Ctrl from 94, Alt from 104), Alt with a key at its scan code (118 past
// it on the top row), and the PC BIOS's numbering of its Ctrl and Alt codes.

#include "console/key_table.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pc_keyboard {

// One cell: a code, an extended code (0 and a second half), or nothing: the
// wait goes on.
using Cell = std::optional<KeyCode>;

inline constexpr Cell nothing = std::nullopt;
inline constexpr Cell code(int value) { return KeyCode{value, std::nullopt}; }
inline constexpr Cell extended(int second_half) { return KeyCode{0, second_half}; }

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

// The main block's scan codes, row by row from the PC keyboard's physical
// layout: Esc 1, the top row from 2 to Backspace at 14, Tab 15 to Enter 28, the
// home row from 30 (after Ctrl), and the bottom row from 43 (after left Shift).
inline int scan_code(char c) {
    struct LayoutRow {
        std::string_view keys;
        int first;
    };
    constexpr LayoutRow layout[] = {
        {"\x1b"
         "1234567890-=\b",
         1},
        {"\tqwertyuiop[]\r", 15},
        {"asdfghjkl;'`", 30},
        {"\\zxcvbnm,./", 43},
    };
    for (const LayoutRow& row : layout) {
        const std::size_t at = row.keys.find(c);
        if (at != std::string_view::npos) {
            return row.first + static_cast<int>(at);
        }
    }
    return -1;
}

// The keypad block's keys in scan-code order, from 71; keypad * is 55 and the
// enhanced keyboard's keypad / is 53 (E0 35).
inline constexpr std::string_view keypad_block[] = {
    "Home",     "Up",  "Page Up", "keypad -",  "Left",   "keypad 5", "Right",
    "keypad +", "End", "Down",    "Page Down", "Insert", "Delete",
};
inline constexpr int keypad_block_first = 71;

inline int keypad_scan_code(std::string_view name) {
    for (std::size_t i = 0; i < std::size(keypad_block); ++i) {
        if (keypad_block[i] == name) {
            return keypad_block_first + static_cast<int>(i);
        }
    }
    return name == "keypad *" ? 55 : name == "keypad /" ? 53 : -1;
}

// The PC BIOS's Ctrl codes for keys with no control character. The XT's: from
// 114 Ctrl+Print Screen (not in the table), then Left, Right, End, Page Down and
// Home; Page Up after the top row's twelve Alt codes (120 to 131). The enhanced
// keyboard's, from 141: the keys that had none, first those of the keypad
// block in scan-code order, then the others in scan-code order.
inline int ctrl_code(std::string_view name) {
    constexpr std::string_view xt[] = {"Left", "Right", "End", "Page Down", "Home"};
    for (std::size_t i = 0; i < std::size(xt); ++i) {
        if (xt[i] == name) {
            return 115 + static_cast<int>(i);
        }
    }
    if (name == "Page Up") {
        return 120 + 12;
    }
    int next = 141;
    for (std::string_view key : keypad_block) {
        bool on_the_xt = key == "Page Up";
        for (std::string_view x : xt) {
            on_the_xt = on_the_xt || x == key;
        }
        if (!on_the_xt) {
            if (key == name) {
                return next;
            }
            ++next;
        }
    }
    constexpr std::string_view others[] = {"Tab", "keypad /", "keypad *"};  // 15, 53, 55
    for (std::string_view key : others) {
        if (key == name) {
            return next;
        }
        ++next;
    }
    return -1;
}

// The enhanced BIOS's Alt codes: the keypad block's keys 80 past their scan
// codes (151 to 163), then keypad / and Tab.
inline int alt_code(std::string_view name) {
    const int scan = keypad_scan_code(name);
    if (scan >= keypad_block_first) {
        return scan + 80;
    }
    return name == "keypad /" ? 164 : name == "Tab" ? 165 : -1;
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
    // The cursor and navigation keys: their keypad scan codes plain and with
    // Shift, the BIOS's Ctrl and Alt codes.
    struct Cursor {
        const char* name;
        std::uint16_t virtual_key;
        char keypad_digit;  // the keypad digit that carries it
    };
    const Cursor cursor[] = {
        {"Home", 0x24, '7'},   {"Up", 0x26, '8'},        {"Page Up", 0x21, '9'},
        {"Left", 0x25, '4'},   {"Right", 0x27, '6'},     {"End", 0x23, '1'},
        {"Down", 0x28, '2'},   {"Page Down", 0x22, '3'}, {"Insert", 0x2D, '0'},
        {"Delete", 0x2E, '.'},
    };
    for (const Cursor& c : cursor) {
        const int scan = keypad_scan_code(c.name);
        rows.push_back({c.name, c.virtual_key, Kind::named, 0, extended(scan), extended(scan),
                        extended(ctrl_code(c.name)), extended(alt_code(c.name))});
    }
    // The keypad digits: the character, or with Shift or Ctrl the key the digit
    // carries (5 carries none, and has codes of its own); no Alt cell.
    for (int d = 0; d <= 9; ++d) {
        std::string carried = numbered("keypad ", d);
        for (const Cursor& c : cursor) {
            if (c.keypad_digit == '0' + d) {
                carried = c.name;
            }
        }
        rows.push_back({numbered("keypad ", d), static_cast<std::uint16_t>(0x60 + d), Kind::keypad,
                        0, code('0' + d), extended(keypad_scan_code(carried)),
                        extended(ctrl_code(carried)), nothing});
    }
    // The keypad's operators: their characters plain and with Shift, the BIOS's
    // Ctrl codes, Alt at their scan codes where the XT had them (* + -), keypad .
    // as the Delete it carries, keypad / the enhanced code.
    struct Operator {
        const char* name;
        std::uint16_t virtual_key;
        char c;
    };
    const Operator operators[] = {
        {"keypad *", 0x6A, '*'}, {"keypad +", 0x6B, '+'}, {"keypad -", 0x6D, '-'},
        {"keypad .", 0x6E, '.'}, {"keypad /", 0x6F, '/'},
    };
    for (const Operator& o : operators) {
        const std::string_view as = o.c == '.' ? "Delete" : o.name;
        const int alt = o.c == '.' || o.c == '/' ? alt_code(as) : keypad_scan_code(as);
        rows.push_back({o.name, o.virtual_key, Kind::keypad, 0, code(o.c), code(o.c),
                        extended(ctrl_code(as)), extended(alt)});
    }

    // The letters: the event's own character (none here), Shift's capital,
    // Ctrl's control code, Alt at the letter's scan code.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const int i = letter - 'a';
        rows.push_back({std::string(1, letter), static_cast<std::uint16_t>(0x41 + i),
                        Kind::character, static_cast<char32_t>(letter), code(0), code('A' + i),
                        code(1 + i), extended(scan_code(letter))});
    }
    // The top row: digits, Shift's signs of a US keyboard, Ctrl+2 NUL and
    // Ctrl+6 RS, Alt 118 past the scan code.
    const std::string_view top = "1234567890-=";
    const std::string_view top_shifted = "!@#$%^&*()_+";
    for (char c : top) {
        const char shifted = top_shifted[top.find(c)];
        Cell ctrl = c == '2' ? extended(3) : c == '6' ? code(30) : c == '-' ? code(31) : nothing;
        const std::uint16_t vk = c >= '0' && c <= '9' ? static_cast<std::uint16_t>(c)
                                 : c == '-'           ? 0xBD
                                                      : 0xBB;
        rows.push_back({std::string(1, c), vk, Kind::character, static_cast<char32_t>(c), code(c),
                        code(shifted), ctrl, extended(scan_code(c) + 118)});
    }
    // The other punctuation keys, at their scan codes, with the ASCII control
    // codes that Ctrl gives for \ [ ]: the character's code less 64.
    struct Punctuation {
        char c;
        char shifted;
        std::uint16_t virtual_key;
    };
    const Punctuation punctuation[] = {
        {'[', '{', 0xDB},  {']', '}', 0xDD}, {';', ':', 0xBA}, {'\'', '"', 0xDE}, {'`', '~', 0xC0},
        {'\\', '|', 0xDC}, {',', '<', 0xBC}, {'.', '>', 0xBE}, {'/', '?', 0xBF},
    };
    for (const Punctuation& p : punctuation) {
        const bool control = p.c == '[' || p.c == ']' || p.c == '\\';
        rows.push_back({std::string(1, p.c), p.virtual_key, Kind::character,
                        static_cast<char32_t>(p.c), code(p.c), code(p.shifted),
                        control ? code(p.c - 64) : nothing, extended(scan_code(p.c))});
    }
    // The keys with control characters: their ASCII codes, plain and with
    // Shift (Shift+Tab the back-tab at Tab's scan code); Ctrl+Backspace DEL,
    // Ctrl+Enter LF, Ctrl+Tab the enhanced code; Alt at their scan codes (Tab the
    // enhanced code). Ctrl+Space sends NUL on a terminal, as Ctrl+2 does, and
    // gives Ctrl+2's code everywhere; Alt+Space is Space.
    constexpr char backspace = '\b';
    constexpr char tab = '\t';
    constexpr char enter = '\r';
    constexpr char esc = '\x1b';
    rows.push_back({"Backspace", 0x08, Kind::character, 0x7F, code(backspace), code(backspace),
                    code(0x7F), extended(scan_code(backspace))});
    rows.push_back({"Tab", 0x09, Kind::character, '\t', code(tab), extended(scan_code(tab)),
                    extended(ctrl_code("Tab")), extended(alt_code("Tab"))});
    rows.push_back({"Enter", 0x0D, Kind::character, '\r', code(enter), code(enter), code('\n'),
                    extended(scan_code(enter))});
    rows.push_back({"Esc", 0x1B, Kind::character, 0x1B, code(esc), code(esc), code(esc),
                    extended(scan_code(esc))});
    rows.push_back(
        {"Space", 0x20, Kind::character, ' ', code(' '), code(' '), extended(3), code(' ')});
    return rows;
}

}  // namespace pc_keyboard

// How a test's failure shows a code: "0 then 59" for an extended one.
inline void PrintTo(const KeyCode& key, std::ostream* out) {
    *out << key.code;
    if (key.second_half) {
        *out << " then " << *key.second_half;
    }
}
