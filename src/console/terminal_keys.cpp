#include "console/terminal_keys.hpp"

#include <array>
#include <iterator>

namespace {

using State = TerminalDecoder::State;

constexpr unsigned char esc = 0x1B;
constexpr unsigned char bel = 0x07;
constexpr unsigned char del = 0x7F;

// What stands for a character that code page 866 lacks, as a Windows console
// reading with that code page reports it.
constexpr unsigned char not_in_code_page = '?';

// Code page 866, bytes 0x80 to 0xFF.
// clang-format off
constexpr std::array<char16_t, 128> cp866_upper{
    // 0x80-0xAF: А to Я, а to п
    u'А', u'Б', u'В', u'Г', u'Д', u'Е', u'Ж', u'З', u'И', u'Й', u'К', u'Л', u'М', u'Н', u'О', u'П',
    u'Р', u'С', u'Т', u'У', u'Ф', u'Х', u'Ц', u'Ч', u'Ш', u'Щ', u'Ъ', u'Ы', u'Ь', u'Э', u'Ю', u'Я',
    u'а', u'б', u'в', u'г', u'д', u'е', u'ж', u'з', u'и', u'й', u'к', u'л', u'м', u'н', u'о', u'п',
    // 0xB0-0xDF: shades and box drawing
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    // 0xE0-0xFF: р to я, Ё ё Є є Ї ї Ў ў, signs, no-break space
    u'р', u'с', u'т', u'у', u'ф', u'х', u'ц', u'ч', u'ш', u'щ', u'ъ', u'ы', u'ь', u'э', u'ю', u'я',
    u'Ё', u'ё', u'Є', u'є', u'Ї', u'ї', u'Ў', u'ў', u'°', u'∙', u'·', u'√', u'№', u'¤', u'■', u'\u00A0',
};
// clang-format on

unsigned char cp866_byte(char32_t code_point) {
    if (code_point < 0x80) {
        return static_cast<unsigned char>(code_point);
    }
    for (unsigned i = 0; i < cp866_upper.size(); ++i) {
        if (cp866_upper[i] == code_point) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return not_in_code_page;
}

TerminalEvent incomplete() { return {true, no_press, false}; }

TerminalEvent finish(TerminalDecoder& d, KeyPress press, bool byte_left = false) {
    d = TerminalDecoder{};
    return {false, press, byte_left};
}

TerminalEvent nothing(TerminalDecoder& d) { return finish(d, no_press); }

TerminalEvent character(TerminalDecoder& d, unsigned char byte) {
    return finish(d, character_press(byte));
}

TerminalEvent key(TerminalDecoder& d, Key k, unsigned modifiers) {
    if (d.alt) {
        modifiers |= alt_held;
    }
    return finish(d, key_press(k, modifiers));
}

// How many bytes follow a UTF-8 lead byte; 0 for a byte that leads nothing.
int continuation_bytes(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return 0;
}

// The first byte of a key press, at the start or after ESC.
TerminalEvent begin_key(TerminalDecoder& d, unsigned char byte) {
    if (byte == esc && d.state == State::start) {
        d.state = State::escape;
        return incomplete();
    }
    if (byte == 0x00) {
        return key(d, digit_key(2), ctrl_held);  // Ctrl+2, Ctrl+Space, Ctrl+@
    }
    if (byte == del) {
        return key(d, Key::backspace, 0);  // what Backspace sends on most terminals
    }
    const int continuation = continuation_bytes(byte);
    if (continuation == 0) {
        // ASCII, or a byte that starts no UTF-8 character: a code page 866
        // terminal's own byte.
        return character(d, byte);
    }
    d.state = State::utf8;
    d.lead = byte;
    d.bytes_left = continuation;
    d.code_point = byte & (0x3FU >> continuation);
    return incomplete();
}

TerminalEvent continue_utf8(TerminalDecoder& d, unsigned char byte) {
    // The second byte's range also excludes overlong forms, surrogates and code
    // points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (d.bytes_left == continuation_bytes(d.lead)) {
        switch (d.lead) {
        case 0xE0: low = 0xA0; break;
        case 0xED: high = 0x9F; break;
        case 0xF0: low = 0x90; break;
        case 0xF4: high = 0x8F; break;
        default: break;
        }
    }
    if (byte < low || byte > high) {
        // Not UTF-8 after all: what came stands for the first byte, as after a
        // pause, and this byte begins the next key press.
        return finish(d, character_press(d.lead), true);
    }
    d.code_point = (d.code_point << 6) | (byte & 0x3FU);
    if (--d.bytes_left > 0) {
        return incomplete();
    }
    return character(d, cp866_byte(d.code_point));
}

TerminalEvent after_escape(TerminalDecoder& d, unsigned char byte) {
    switch (byte) {
    case '[': d.state = State::csi; break;
    case 'O': d.state = State::ss3; break;
    case ']':
    case 'P': d.state = State::text; break;
    case esc:
        if (d.alt) {
            return character(d, esc);  // ESC ESC ESC: Alt+Esc, then give up
        }
        d.alt = true;  // ESC before a sequence: Alt held for that key
        return incomplete();
    default:
        // ESC and a key: that key with Alt held. A key that carries a character
        // gives the character.
        d.alt = true;
        d.state = State::start;
        return begin_key(d, byte);
    }
    d.introducer = byte;
    return incomplete();
}

// A modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4, and Meta, which counts as
// Alt, at meta_bit. xterm's Meta is 8; kitty's is 32, its 8 and 16 being Super
// and Hyper and its 64 and 128 the locks, none of which changes a code.
constexpr unsigned xterm_meta = 8;
constexpr unsigned kitty_meta = 32;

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

// The key of a final letter shared by CSI and SS3: arrows, Home, End, F1-F4.
bool letter_final_key(unsigned char final, Key& k) {
    switch (final) {
    case 'A': k = Key::up; return true;
    case 'B': k = Key::down; return true;
    case 'C': k = Key::right; return true;
    case 'D': k = Key::left; return true;
    case 'H': k = Key::home; return true;
    case 'F': k = Key::end; return true;
    case 'P': k = function_key(1); return true;
    case 'Q': k = function_key(2); return true;
    case 'R': k = function_key(3); return true;
    case 'S': k = function_key(4); return true;
    default: return false;
    }
}

// Modifiers of a letter-final key: none, "1;m", or the old form "m".
bool letter_modifiers(const TerminalDecoder& d, unsigned& modifiers) {
    switch (d.parameter_count) {
    case 0: modifiers = 0; return true;
    case 1: modifiers = xterm_modifiers(d.parameters[0]); return true;
    case 2:
        modifiers = xterm_modifiers(d.parameters[1]);
        return d.parameters[0] <= 1;  // otherwise a cursor position report
    default: return false;
    }
}

// The keys of "CSI n ~": xterm, VTE, rxvt, the Linux console, tmux and screen.
// Shift+F3 to Shift+F10 are rxvt's and the Linux console's F13-F20.
bool tilde_key(unsigned number, Key& k, unsigned& modifiers) {
    switch (number) {
    case 1:
    case 7: k = Key::home; return true;
    case 2: k = Key::insert; return true;
    case 3: k = Key::del; return true;
    case 4:
    case 8: k = Key::end; return true;
    case 5: k = Key::page_up; return true;
    case 6: k = Key::page_down; return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: k = function_key(static_cast<int>(number) - 10); return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: k = function_key(static_cast<int>(number) - 11); return true;
    case 23:
    case 24: k = function_key(static_cast<int>(number) - 12); return true;
    case 25:
    case 26:
        k = function_key(static_cast<int>(number) - 22);
        modifiers |= shift_held;
        return true;
    case 28:
    case 29:
        k = function_key(static_cast<int>(number) - 23);
        modifiers |= shift_held;
        return true;
    case 31:
    case 32:
    case 33:
    case 34:
        k = function_key(static_cast<int>(number) - 24);
        modifiers |= shift_held;
        return true;
    default: return false;
    }
}

// The row of the key table of a key that carries this character unshifted.
bool character_key(char32_t code, Key& k) {
    if (code >= '0' && code <= '9') {
        k = digit_key(static_cast<int>(code - '0'));
        return true;
    }
    if (code >= 'a' && code <= 'z') {
        k = letter_key(static_cast<int>(code - 'a'));
        return true;
    }
    switch (code) {
    case '\t': k = Key::tab; return true;
    case '\r': k = Key::enter; return true;
    case esc: k = Key::escape; return true;
    case ' ': k = Key::space; return true;
    case '\\': k = Key::backslash; return true;
    case '/': k = Key::slash; return true;
    case '-': k = Key::minus; return true;
    case '=': k = Key::equals; return true;
    case '[': k = Key::left_bracket; return true;
    case ']': k = Key::right_bracket; return true;
    case ';': k = Key::semicolon; return true;
    case '\'': k = Key::apostrophe; return true;
    case ',': k = Key::comma; return true;
    case '.': k = Key::full_stop; return true;
    case '`': k = Key::grave; return true;
    default: return false;
    }
}

// Shift's case, for the Latin and Cyrillic letters.
char32_t upper_case(char32_t code) {
    if ((code >= 'a' && code <= 'z') || (code >= 0x430 && code <= 0x44F)) {
        return code - 0x20;
    }
    if (code >= 0x450 && code <= 0x45F) {
        return code - 0x50;  // ё, є, ї, ў...
    }
    return code;
}

char32_t lower_case(char32_t code) { return code >= 'A' && code <= 'Z' ? code + 0x20 : code; }

bool is_latin_letter(char32_t code) { return lower_case(code) >= 'a' && lower_case(code) <= 'z'; }

// A code point that a key may carry as its character: not a control, a
// surrogate (D800 to DFFF), or in the private use area (E000 to F8FF) where
// kitty numbers its other keys.
bool is_character(char32_t code) {
    return (code >= 0x20 && code < del) || (code >= 0xA0 && code < 0xD800) ||
           (code > 0xF8FF && code <= 0x10FFFF) || code == '\t' || code == '\r' || code == esc;
}

// kitty's numbers for the keypad keys, from 57399 on, and what each is in the
// key table; those without a row (keypad =, separator, begin) are no_key.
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
    Key::del, no_key,                                               // 57426: Delete, begin
};
// clang-format on
static_assert(std::size(kitty_keypad) == 57427 - kitty_keypad_first + 1);

// A key press that kitty's "CSI code ; m u" or xterm's "CSI 27 ; m ; code ~"
// names by the character of its key: it gives what a Windows console reports
// for the same press. Shift applies the case or the key's shifted character,
// Ctrl the key table's control code, and Alt leaves the character as it is.
KeyPress named_press(char32_t code, unsigned modifiers) {
    if (code >= kitty_keypad_first && code < kitty_keypad_first + std::size(kitty_keypad)) {
        const Key k = kitty_keypad[code - kitty_keypad_first];
        return k == no_key ? no_press : key_press(k, modifiers);
    }
    if (code == 8 || code == del) {
        return key_press(Key::backspace, modifiers);  // as DEL after ESC
    }
    modifiers &= ~alt_held;
    Key k{};
    const bool in_table = character_key(lower_case(code), k);
    if ((modifiers & ctrl_held) != 0) {
        return in_table ? key_press(k, modifiers) : no_press;
    }
    if ((modifiers & shift_held) != 0) {
        if (in_table && !is_latin_letter(code)) {
            return key_press(k, modifiers);
        }
        code = upper_case(code);
    }
    return is_character(code) ? character_press(cp866_byte(code)) : no_press;
}

TerminalEvent named(TerminalDecoder& d, char32_t code, unsigned modifiers) {
    return finish(d, named_press(code, modifiers));
}

// kitty reports releases, when asked to, as event type 3.
constexpr std::uint16_t key_release = 3;

TerminalEvent finish_csi(TerminalDecoder& d, unsigned char final) {
    if (d.malformed || d.event_type == key_release) {
        return nothing(d);
    }
    const unsigned first = d.parameters[0];
    Key k{};
    unsigned modifiers = 0;
    if (letter_final_key(final, k)) {
        return letter_modifiers(d, modifiers) ? key(d, k, modifiers) : nothing(d);
    }
    switch (final) {
    case 'Z':  // Shift+Tab
        if (d.parameter_count == 2) {
            modifiers = xterm_modifiers(d.parameters[1]);
        }
        return key(d, Key::tab, modifiers | shift_held);
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Shift+arrows
        return d.parameter_count == 0 ? key(d, rxvt_arrows[final - 'a'], shift_held) : nothing(d);
    case '~':
        if (d.parameter_count == 3 && first == 27) {
            return named(d, d.parameters[2], xterm_modifiers(d.parameters[1]));
        }
        if (d.parameter_count == 2) {
            modifiers = xterm_modifiers(d.parameters[1]);
        } else if (d.parameter_count != 1) {
            return nothing(d);
        }
        return tilde_key(first, k, modifiers) ? key(d, k, modifiers) : nothing(d);
    case '$':  // rxvt: Shift, Ctrl, Ctrl+Shift in place of "~"
    case '^':
    case '@':
        modifiers = final == '$' ? shift_held : final == '^' ? ctrl_held : ctrl_held | shift_held;
        return d.parameter_count == 1 && tilde_key(first, k, modifiers) ? key(d, k, modifiers)
                                                                        : nothing(d);
    case 'u':  // a third parameter, the text the key would type, changes nothing
        return d.parameter_count >= 1 && d.parameter_count <= 3
                   ? named(d, first, kitty_modifiers(d.parameters[1]))
                   : nothing(d);
    case 'M':  // an X10 mouse report: exactly three raw bytes follow
        if (d.parameter_count == 0) {
            d.state = State::mouse;
            d.bytes_left = 3;
            return incomplete();
        }
        return nothing(d);
    default:  // focus, reports, anything unknown
        return nothing(d);
    }
}

TerminalEvent finish_ss3(TerminalDecoder& d, unsigned char final) {
    Key k{};
    unsigned modifiers = 0;
    if (d.malformed || d.event_type == key_release || !letter_modifiers(d, modifiers)) {
        return nothing(d);
    }
    if (letter_final_key(final, k)) {
        return key(d, k, modifiers);
    }
    if (final >= 'p' && final <= 'y') {  // the keypad in application mode
        return key(d, keypad_digit_key(final - 'p'), modifiers);
    }
    switch (final) {
    case 'j': return key(d, Key::keypad_multiply, modifiers);
    case 'k':
    case 'l': return key(d, Key::keypad_add, modifiers);
    case 'm': return key(d, Key::keypad_subtract, modifiers);
    case 'n': return key(d, Key::keypad_decimal, modifiers);
    case 'o': return key(d, Key::keypad_divide, modifiers);
    case 'M': return key(d, Key::enter, modifiers);
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Ctrl+arrows
        return key(d, rxvt_arrows[final - 'a'], modifiers | ctrl_held);
    default: return nothing(d);
    }
}

std::uint16_t saturated(std::uint16_t number, unsigned char digit) {
    const unsigned value = number * 10U + (digit - '0');
    return static_cast<std::uint16_t>(value > 0xFFFF ? 0xFFFF : value);
}

void add_parameter_byte(TerminalDecoder& d, unsigned char byte) {
    if (d.parameter_count == 0 && byte != '<' && byte != '=' && byte != '>' && byte != '?') {
        d.parameter_count = 1;
    }
    if (byte >= '0' && byte <= '9') {
        if (d.sub_parameter == 0) {
            std::uint16_t& p = d.parameters[d.parameter_count - 1];
            p = saturated(p, byte);
        } else if (d.sub_parameter == 1 && d.parameter_count == 2) {
            d.event_type = saturated(d.event_type, byte);
        }
    } else if (byte == ';') {
        d.sub_parameter = 0;
        if (d.parameter_count == TerminalDecoder::max_parameters) {
            d.malformed = true;
        } else {
            ++d.parameter_count;
        }
    } else if (byte == ':') {
        ++d.sub_parameter;
    } else {
        d.malformed = true;  // a private marker "<=>?": mouse reports, answers to queries
    }
}

TerminalEvent continue_sequence(TerminalDecoder& d, unsigned char byte) {
    if (++d.length > sequence_bytes_max) {
        return nothing(d);  // no key is this long: what follows is read afresh
    }
    if (byte >= 0x30 && byte <= 0x3F) {
        add_parameter_byte(d, byte);
        return incomplete();
    }
    if (d.state == State::csi && byte == '[' && d.parameter_count == 0 && !d.malformed) {
        d.state = State::linux_fkey;
        return incomplete();
    }
    if (d.state == State::csi && byte == '$' && d.parameter_count == 1 && !d.malformed) {
        return finish_csi(d, byte);  // rxvt's Shift form ends on "$"
    }
    if (byte >= 0x20 && byte <= 0x2F) {
        d.malformed = true;  // intermediate bytes: no key uses them
        return incomplete();
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        return d.state == State::csi ? finish_csi(d, byte) : finish_ss3(d, byte);
    }
    // A control byte cannot continue the sequence: drop what came and let the
    // byte begin a new key press.
    d = TerminalDecoder{};
    return begin_key(d, byte);
}

TerminalEvent continue_text(TerminalDecoder& d, unsigned char byte) {
    d.length = 1;  // a string of any length: it ends at BEL or ST
    if (d.state == State::text_escape) {
        if (byte == '\\') {
            return nothing(d);  // ST ends the string
        }
        d = TerminalDecoder{};
        d.state = State::escape;  // the ESC began a new sequence
        return after_escape(d, byte);
    }
    if (byte == bel) {
        return nothing(d);
    }
    if (byte == esc) {
        d.state = State::text_escape;
    }
    return incomplete();
}

}  // namespace

TerminalEvent decode_byte(TerminalDecoder& d, unsigned char byte) {
    switch (d.state) {
    case State::start: return begin_key(d, byte);
    case State::escape: return after_escape(d, byte);
    case State::csi:
    case State::ss3: return continue_sequence(d, byte);
    case State::linux_fkey:
        if (byte >= 'A' && byte <= 'E') {
            return key(d, function_key(byte - 'A' + 1), 0);
        }
        return nothing(d);
    case State::mouse: return --d.bytes_left > 0 ? incomplete() : nothing(d);
    case State::text:
    case State::text_escape: return continue_text(d, byte);
    case State::utf8: return continue_utf8(d, byte);
    }
    return nothing(d);
}

TerminalEvent decode_pause(TerminalDecoder& d) {
    switch (d.state) {
    case State::start: return incomplete();
    case State::escape: return character(d, esc);   // a lone Esc (or Alt+Esc)
    case State::utf8: return character(d, d.lead);  // an unfinished character: its first byte
    case State::csi:
    case State::ss3:
    case State::text:
        // ESC [, ESC O, ESC ] or ESC P and nothing after: Alt with that character.
        return d.length == 0 ? character(d, d.introducer) : nothing(d);
    default: return nothing(d);  // a sequence cut short
    }
}

bool decoder_idle(const TerminalDecoder& d) { return d.state == State::start && !d.alt; }

std::chrono::milliseconds decoder_wait(const TerminalDecoder& d) {
    switch (d.state) {
    case State::start:
    case State::escape:
    case State::utf8: return key_pause;
    case State::csi:
    case State::ss3:
    case State::text: return d.length == 0 ? key_pause : sequence_pause;
    default: return sequence_pause;
    }
}
