#include "console/posix/terminal_sequences.hpp"

#include "console/posix/terminal_characters.hpp"

#include <iterator>
#include <optional>

namespace {

// xterm's modifyOtherKeys: "CSI 27 ; modifiers ; code ~".
constexpr std::uint16_t modify_other_keys = 27;

// A modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4, and Meta, which counts as
// Alt, at meta_bit. xterm's Meta is 8; kitty's is 32, its 8 and 16 being Super
// and Hyper and its 64 and 128 the locks, none of which changes a code.
constexpr unsigned xterm_meta = 8;
constexpr unsigned kitty_meta = 32;
// The largest modifier parameter xterm sends: Shift, Alt, Ctrl and Meta.
constexpr unsigned xterm_modifiers_max = 16;

unsigned parameter_modifiers(unsigned parameter, unsigned meta_bit) {
    if (parameter < 2) {
        return 0;
    }
    const unsigned bits = parameter - 1;
    unsigned modifiers = 0;
    if ((bits & 1U) != 0) {
        modifiers |= shift_held;
    }
    if ((bits & (2U | meta_bit)) != 0) {
        modifiers |= alt_held;
    }
    if ((bits & 4U) != 0) {
        modifiers |= ctrl_held;
    }
    return modifiers;
}

unsigned xterm_modifiers(unsigned parameter) { return parameter_modifiers(parameter, xterm_meta); }
unsigned kitty_modifiers(unsigned parameter) { return parameter_modifiers(parameter, kitty_meta); }

// rxvt's modified arrows end in "a" to "d", in this order.
constexpr Key rxvt_arrows[] = {Key::up, Key::down, Key::right, Key::left};

// The key of a final letter shared by CSI and SS3: arrows, Home, End, F1-F4,
// and keypad 5 with Num Lock off ("begin": xterm's and kitty's CSI E).
std::optional<Key> letter_final_key(unsigned char final) {
    switch (final) {
    case 'A': return Key::up;
    case 'B': return Key::down;
    case 'C': return Key::right;
    case 'D': return Key::left;
    case 'H': return Key::home;
    case 'F': return Key::end;
    case 'E': return keypad_digit_key(5);
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    default: return std::nullopt;
    }
}

// Modifiers of a letter-final key: none, "1;m", or the old form "m". A first
// number above 1 makes it a report (a cursor position); so does, after a 1, a
// second number that no modifier gives: "CSI 1 ; column R" answers from the
// first row look like F3 with modifiers, which xterm sends as 2 to 16.
std::optional<unsigned> letter_modifiers(const Sequence& s) {
    switch (s.parameter_count) {
    case 0: return 0U;
    case 1: return xterm_modifiers(s.parameters[0]);
    case 2:
        if (s.parameters[0] > 1) {
            return std::nullopt;
        }
        if (s.final == 'R' && (s.parameters[1] < 2 || s.parameters[1] > xterm_modifiers_max)) {
            return std::nullopt;
        }
        return xterm_modifiers(s.parameters[1]);
    default: return std::nullopt;
    }
}

// The keys of "CSI n ~": xterm, VTE, rxvt, the Linux console, tmux and screen,
// with the modifiers the number itself adds. Shift+F3 to Shift+F10 are rxvt's
// and the Linux console's F13-F20.
std::optional<KeyPress> tilde_key(unsigned number, unsigned modifiers) {
    const int n = static_cast<int>(number);
    switch (number) {
    case 1:
    case 7: return key_press(Key::home, modifiers);
    case 2: return key_press(Key::insert, modifiers);
    case 3: return key_press(Key::del, modifiers);
    case 4:
    case 8: return key_press(Key::end, modifiers);
    case 5: return key_press(Key::page_up, modifiers);
    case 6: return key_press(Key::page_down, modifiers);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return key_press(function_key(n - 10), modifiers);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return key_press(function_key(n - 11), modifiers);
    case 23:
    case 24: return key_press(function_key(n - 12), modifiers);
    case 25:
    case 26: return key_press(function_key(n - 22), modifiers | shift_held);
    case 28:
    case 29: return key_press(function_key(n - 23), modifiers | shift_held);
    case 31:
    case 32:
    case 33:
    case 34: return key_press(function_key(n - 24), modifiers | shift_held);
    default: return std::nullopt;
    }
}

// The row of the key table of a key that carries this character unshifted.
std::optional<Key> character_key(char32_t code) {
    if (code >= '0' && code <= '9') {
        return digit_key(static_cast<int>(code - '0'));
    }
    if (code >= 'a' && code <= 'z') {
        return letter_key(static_cast<int>(code - 'a'));
    }
    switch (code) {
    case '\t': return Key::tab;
    case '\r': return Key::enter;
    case esc: return Key::escape;
    case ' ': return Key::space;
    case '\\': return Key::backslash;
    case '/': return Key::slash;
    case '-': return Key::minus;
    case '=': return Key::equals;
    case '[': return Key::left_bracket;
    case ']': return Key::right_bracket;
    case ';': return Key::semicolon;
    case '\'': return Key::apostrophe;
    case ',': return Key::comma;
    case '.': return Key::full_stop;
    case '`': return Key::grave;
    default: return std::nullopt;
    }
}

// kitty's numbers for the keypad keys, from 57399 on, and what each is in the
// key table; those without a row (keypad =, separator) are no_key. Begin is
// keypad 5 with Num Lock off.
constexpr char32_t kitty_keypad_first = 57399;
constexpr Key no_key{};
// clang-format off
constexpr Key kitty_keypad[] = {
    keypad_digit_key(0), keypad_digit_key(1), keypad_digit_key(2),  // 57399
    keypad_digit_key(3), keypad_digit_key(4), keypad_digit_key(5),  // 57402
    keypad_digit_key(6), keypad_digit_key(7), keypad_digit_key(8),  // 57405
    keypad_digit_key(9), Key::keypad_decimal, Key::keypad_divide,   // 57408
    Key::keypad_multiply, Key::keypad_subtract, Key::keypad_add,    // 57411
    Key::enter, no_key, no_key,                                     // 57414: Enter, =, separator
    Key::left, Key::right, Key::up,                                 // 57417
    Key::down, Key::page_up, Key::page_down,                        // 57420
    Key::home, Key::end, Key::insert,                               // 57423
    Key::del, keypad_digit_key(5),                                  // 57426: Delete, begin
};
// clang-format on
static_assert(std::size(kitty_keypad) == 57427 - kitty_keypad_first + 1);

// kitty reports releases, when asked to, as event type 3.
constexpr std::uint16_t key_release = 3;

// Shift applies the case or the key's shifted character, Ctrl the key table's
// control code, and Alt leaves the character as it is.
// A key press that a sequence names by the character of its key (or by kitty's
// number for a keypad key), with modifiers in key_table's bits: what a Windows
// console reports for the same press.
KeyPress named_press(char32_t code, unsigned modifiers) {
    if (code >= kitty_keypad_first && code < kitty_keypad_first + std::size(kitty_keypad)) {
        const Key k = kitty_keypad[code - kitty_keypad_first];
        return k == no_key ? no_press : key_press(k, modifiers);
    }
    if (code == 8 || code == del) {
        return key_press(Key::backspace, modifiers);  // as DEL after ESC
    }
    modifiers &= ~alt_held;
    const auto k = character_key(lower_case(code));
    if ((modifiers & ctrl_held) != 0) {
        return k ? key_press(*k, modifiers) : no_press;
    }
    if ((modifiers & shift_held) != 0) {
        if (k && !is_latin_letter(code)) {
            return key_press(*k, modifiers);
        }
        code = upper_case(code);
    }
    return is_character(code) ? character_press(cp866_byte(code)) : no_press;
}

// st's forms of the editing keys that no other key's bytes share, measured by
// typing them into st 0.9: the control functions of the screen (erase, insert)
// that each key would ask for. Its Ctrl+Home sends Home's CSI H, and with the
// numeric keypad its Delete sends CSI P, F1's, and its Ctrl+Delete CSI M, a
// mouse report's start: those it cannot tell apart.
KeyPress st_press(const Sequence& s) {
    const bool plain = s.parameter_count == 0;
    const bool two = s.parameter_count == 1 && s.parameters[0] == 2;
    switch (s.final) {
    case 'J':
        return plain ? key_press(Key::end, ctrl_held)
               : two ? key_press(Key::home, shift_held)
                     : no_press;
    case 'K':
        return plain ? key_press(Key::end, shift_held)
               : two ? key_press(Key::del, shift_held)
                     : no_press;
    case 'L': return plain ? key_press(Key::insert, ctrl_held) : no_press;
    case 'h':
        return s.parameter_count == 1 && s.parameters[0] == 4 ? key_press(Key::insert, 0)
                                                              : no_press;
    default: return no_press;
    }
}

KeyPress csi_press(const Sequence& s) {
    const unsigned first = s.parameters[0];
    if (const auto k = letter_final_key(s.final)) {
        const auto modifiers = letter_modifiers(s);
        return modifiers ? key_press(*k, *modifiers) : no_press;
    }
    switch (s.final) {
    case 'Z':  // Shift+Tab
        return key_press(
            Key::tab, (s.parameter_count == 2 ? xterm_modifiers(s.parameters[1]) : 0) | shift_held);
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Shift+arrows
        return s.parameter_count == 0 ? key_press(rxvt_arrows[s.final - 'a'], shift_held)
                                      : no_press;
    case '~':
        if (s.parameter_count == 3 && first == modify_other_keys) {
            return named_press(s.parameters[2], xterm_modifiers(s.parameters[1]));
        }
        if (s.parameter_count == 1 || s.parameter_count == 2) {
            const unsigned modifiers =
                s.parameter_count == 2 ? xterm_modifiers(s.parameters[1]) : 0;
            return tilde_key(first, modifiers).value_or(no_press);
        }
        return no_press;
    case '$':  // rxvt: Shift, Ctrl, Ctrl+Shift in place of "~"
    case '^':
    case '@': {
        const unsigned modifiers = s.final == '$'   ? shift_held
                                   : s.final == '^' ? ctrl_held
                                                    : ctrl_held | shift_held;
        return s.parameter_count == 1 ? tilde_key(first, modifiers).value_or(no_press) : no_press;
    }
    case 'J':  // st's Shift+Home (CSI 2 J), and its Ctrl+End with the numeric keypad
    case 'K':  // st's Shift+End and Shift+Delete (CSI 2 K), with the numeric keypad
    case 'L':  // st's Ctrl+Insert, with the numeric keypad
    case 'h':  // st's Insert (CSI 4 h), with the numeric keypad
        return st_press(s);
    case 'u':  // a third parameter, the text the key would type, changes nothing
        return s.parameter_count >= 1 && s.parameter_count <= 3
                   ? named_press(first, kitty_modifiers(s.parameters[1]))
                   : no_press;
    default:  // focus, reports, anything unknown
        return no_press;
    }
}

KeyPress ss3_press(const Sequence& s) {
    const auto modifiers = letter_modifiers(s);
    if (!modifiers) {
        return no_press;
    }
    if (const auto k = letter_final_key(s.final)) {
        return key_press(*k, *modifiers);
    }
    if (s.final >= 'p' && s.final <= 'y') {  // the keypad in application mode
        return key_press(keypad_digit_key(s.final - 'p'), *modifiers);
    }
    switch (s.final) {
    case 'j': return key_press(Key::keypad_multiply, *modifiers);
    case 'k':
    case 'l': return key_press(Key::keypad_add, *modifiers);
    case 'm': return key_press(Key::keypad_subtract, *modifiers);
    case 'n': return key_press(Key::keypad_decimal, *modifiers);
    case 'o': return key_press(Key::keypad_divide, *modifiers);
    case 'M': return key_press(Key::enter, *modifiers);
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Ctrl+arrows
        return key_press(rxvt_arrows[s.final - 'a'], *modifiers | ctrl_held);
    default: return no_press;
    }
}

}  // namespace

KeyPress sequence_press(const Sequence& s) {
    if (s.not_a_key || s.event_type == key_release) {
        return no_press;
    }
    return s.introducer == Sequence::ss3 ? ss3_press(s) : csi_press(s);
}

bool names_its_key(const Sequence& s) {
    return s.introducer == Sequence::csi &&
           (s.final == 'u' ||
            (s.final == '~' && s.parameter_count == 3 && s.parameters[0] == modify_other_keys));
}
