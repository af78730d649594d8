#include "console/windows/console_records.hpp"

namespace {

unsigned modifiers_of_state(std::uint32_t state) {
    unsigned modifiers = 0;
    if ((state & (left_alt_pressed | right_alt_pressed)) != 0) {
        modifiers |= alt_held;
    }
    if ((state & (left_ctrl_pressed | right_ctrl_pressed)) != 0) {
        modifiers |= ctrl_held;
    }
    if ((state & shift_pressed) != 0) {
        modifiers |= shift_held;
    }
    return modifiers;
}

// The keys whose presses carry a character of their own, with or without Shift:
// the digits and the punctuation keys.
bool types_its_character(Key key) {
    const auto code = static_cast<int>(key);
    return (code >= static_cast<int>(digit_key(0)) && code <= static_cast<int>(digit_key(9))) ||
           (code >= static_cast<int>(Key::semicolon) && code <= static_cast<int>(Key::grave)) ||
           (code >= static_cast<int>(Key::left_bracket) &&
            code <= static_cast<int>(Key::apostrophe));
}

// A keypad digit typed with Alt held and Num Lock off: the keypad's digits are
// then its cursor keys (1 End, 2 Down, 3 Page Down, 4 Left, 5 Clear, 6 Right,
// 7 Home, 8 Up, 9 Page Up, 0 Insert), told from the grey ones by their missing
// enhanced-key flag. Windows composes a character from digits typed with Alt,
// Num Lock on or off, and gives it on Alt's release. (With Num Lock on, the
// key table's Alt column has nothing for the keypad digits.)
bool alt_code_digit(Key key, std::uint32_t state, unsigned modifiers) {
    const auto code = static_cast<int>(key);
    constexpr int clear = 0x0C;  // keypad 5 with Num Lock off
    const bool keypad_position =
        (code >= static_cast<int>(Key::page_up) && code <= static_cast<int>(Key::down)) ||
        key == Key::insert || code == clear;
    return keypad_position && (state & enhanced_key) == 0 &&
           (modifiers & (alt_held | ctrl_held)) == alt_held;
}

}  // namespace

KeyPress console_key_press(const ConsoleRecord& record) {
    if (!record.key_event) {
        return no_press;
    }
    if (!record.key_down) {
        // A character typed as Alt and keypad digits (Alt+166 for zhe) comes
        // on the Alt key's release; the digits' own records carry none.
        const bool alt_code = record.virtual_key == alt_key && record.character != 0;
        return alt_code ? character_press(record.character) : no_press;
    }
    if (record.character != 0) {
        return character_press(record.character);
    }
    if (record.virtual_key > 0xFF) {
        return no_press;  // no virtual-key code is this large
    }
    const auto key = static_cast<Key>(record.virtual_key);
    const unsigned modifiers = modifiers_of_state(record.control_state);
    // Without Ctrl or Alt, a digit or punctuation key always carries its
    // character, but for a dead key (German and French ^, French diaeresis,
    // the US International quotes): no key press by itself. The character it
    // composes, or its own before the next key's, comes in the next records.
    if (types_its_character(key) && (modifiers & (ctrl_held | alt_held)) == 0) {
        return no_press;
    }
    if (alt_code_digit(key, record.control_state, modifiers)) {
        return no_press;  // its character, if any, comes with Alt's release
    }
    return key_press(key, modifiers);
}
