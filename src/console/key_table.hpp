#pragma once

#include <optional>

// The keys that can end the key wait without carrying a character, and what each
// gives under Shift, Ctrl or Alt. Every console back end decodes its input into
// either a character or one of these keys with its modifiers, and asks here.

// The enumerators' values are the Windows virtual-key codes of the keys.
enum class Key : unsigned char {
    backspace = 0x08,
    tab = 0x09,
    enter = 0x0D,
    escape = 0x1B,
    space = 0x20,
    page_up = 0x21,
    page_down = 0x22,
    end = 0x23,
    home = 0x24,
    left = 0x25,
    up = 0x26,
    right = 0x27,
    down = 0x28,
    insert = 0x2D,
    del = 0x2E,
    digit_0 = 0x30,   // to digit 9 at 0x39
    letter_a = 0x41,  // to letter Z at 0x5A
    keypad_0 = 0x60,  // to keypad 9 at 0x69
    keypad_multiply = 0x6A,
    keypad_add = 0x6B,
    keypad_subtract = 0x6D,
    keypad_decimal = 0x6E,
    keypad_divide = 0x6F,
    f1 = 0x70,  // to F12 at 0x7B
    semicolon = 0xBA,
    equals = 0xBB,
    comma = 0xBC,
    minus = 0xBD,
    full_stop = 0xBE,
    slash = 0xBF,
    grave = 0xC0,
    left_bracket = 0xDB,
    backslash = 0xDC,
    right_bracket = 0xDD,
    apostrophe = 0xDE,
};

constexpr Key digit_key(int digit) { return static_cast<Key>(0x30 + digit); }
constexpr Key letter_key(int index) { return static_cast<Key>(0x41 + index); }
constexpr Key keypad_digit_key(int digit) { return static_cast<Key>(0x60 + digit); }
constexpr Key function_key(int number) { return static_cast<Key>(0x70 + number - 1); }

// Modifier bits. When several are held, Alt decides the column, then Ctrl, then
// Shift.
inline constexpr unsigned shift_held = 1;
inline constexpr unsigned ctrl_held = 2;
inline constexpr unsigned alt_held = 4;

// What a console's input gave for one key press: a character byte, a key
// without a character and the modifiers held, or nothing that can end the wait
// (a key release, a report, a sequence that is no key).
struct KeyPress {
    enum class Kind : unsigned char { nothing, character, key };
    Kind kind;
    unsigned char byte;  // for a character: ASCII, or the code page 866 byte
    Key key;             // for a key
    unsigned modifiers;  // for a key
};

constexpr KeyPress no_press{KeyPress::Kind::nothing, 0, Key{}, 0};
constexpr KeyPress character_press(unsigned char value) {
    return {KeyPress::Kind::character, value, Key{}, 0};
}
constexpr KeyPress key_press(Key key, unsigned modifiers) {
    return {KeyPress::Kind::key, 0, key, modifiers};
}

// The code the key wait returns for a key press; for an extended code, 0 and the
// second half, which the next wait returns.
struct KeyCode {
    int code = 0;
    std::optional<int> second_half;
    bool operator==(const KeyCode&) const = default;
};

// The code of a key press without a character, from the table; none for a key
// that is not in the table or whose cell is empty: the wait goes on.
std::optional<KeyCode> key_code(Key key, unsigned modifiers);

// The code of a key press that carries a character byte: the byte as a signed
// 8-bit value.
constexpr int character_code(unsigned char value) { return static_cast<signed char>(value); }

// The code of any key press, as the key wait returns it; none when the wait goes
// on.
std::optional<KeyCode> press_code(const KeyPress& press);
