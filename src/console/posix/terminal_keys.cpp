#include "console/posix/terminal_keys.hpp"

#include "console/posix/terminal_characters.hpp"

#include <string_view>

namespace {

using State = TerminalDecoder::State;

// A bracketed paste begins with "CSI 200 ~" and ends with this. Its text is no
// key press.
constexpr std::string_view paste_end = "\x1b[201~";

Decoded under_way() { return {0, {}}; }

// Idle again, for the same terminal.
void restart(TerminalDecoder& d) {
    const bool single_byte = d.single_byte;
    const bool backspace_bs = d.backspace_bs;
    d = TerminalDecoder{};
    d.single_byte = single_byte;
    d.backspace_bs = backspace_bs;
}

void add(Decoded& decoded, const KeyPress& press) {
    if (press.kind != KeyPress::Kind::nothing) {
        decoded.presses[decoded.count++] = press;
    }
}

// Ends the key press under way. An ESC before it means Alt held with a key; a
// key that carries a character gives the character, Alt or not.
Decoded finish(TerminalDecoder& d, KeyPress press) {
    if (d.alt && press.kind == KeyPress::Kind::key) {
        press.modifiers |= alt_held;
    }
    restart(d);
    Decoded decoded = under_way();
    add(decoded, press);
    return decoded;
}

Decoded nothing(TerminalDecoder& d) { return finish(d, no_press); }

Decoded character(TerminalDecoder& d, unsigned char byte) {
    return finish(d, character_press(byte));
}

Decoded key(TerminalDecoder& d, Key k, unsigned modifiers) {
    return finish(d, key_press(k, modifiers));
}

// The first byte of a key press, at the start or after ESC.
Decoded begin_key(TerminalDecoder& d, unsigned char byte) {
    if (byte == esc) {
        d.state = State::escape;
        return under_way();
    }
    if (byte == 0x00) {
        return key(d, digit_key(2), ctrl_held);  // Ctrl+2, Ctrl+Space, Ctrl+@
    }
    if (byte == del) {
        // What Backspace sends on most terminals; where it sends BS, DEL is
        // what Ctrl+Backspace sends.
        return key(d, Key::backspace, d.backspace_bs ? ctrl_held : 0);
    }
    const int continuation = utf8_continuation_bytes(byte);
    if (continuation == 0) {
        // ASCII, or a byte that starts no UTF-8 character: the same byte taken
        // as code page 866.
        return character(d, byte);
    }
    // From a terminal that says it sends no UTF-8 the lead is still read as
    // UTF-8, but only with the rest of its character already there (no wait,
    // see decoder_wait, and none of it read before all of it has come, see
    // decoder_bytes_at_hand): a terminal writes a character's bytes at once,
    // while a code page 866 key typed under luit arrives alone.
    d.state = State::utf8;
    d.lead = byte;
    d.bytes_left = continuation;
    // The lead byte's own bits: a lead of n continuation bytes starts with n + 1
    // ones and a zero (110xxxxx, 1110xxxx, 11110xxx), leaving 6 - n bits.
    d.code_point = byte & (0x3FU >> continuation);
    return under_way();
}

Decoded continue_utf8(TerminalDecoder& d, unsigned char byte) {
    const bool second = d.bytes_left == utf8_continuation_bytes(d.lead);
    if (!utf8_continues(d.lead, second, byte)) {
        // Not UTF-8 after all: what came stands for the first byte, as after a
        // pause, and this byte begins the next key press.
        Decoded decoded = finish(d, character_press(d.lead));
        const Decoded next = begin_key(d, byte);
        for (int i = 0; i < next.count; ++i) {
            add(decoded, next.presses[i]);
        }
        return decoded;
    }
    d.code_point = (d.code_point << 6) | (byte & 0x3FU);
    if (--d.bytes_left > 0) {
        return under_way();
    }
    return character(d, cp866_byte(d.code_point));
}

Decoded after_escape(TerminalDecoder& d, unsigned char byte) {
    switch (byte) {
    case '[': d.state = State::csi; break;
    case 'O': d.state = State::ss3; break;
    case ']':  // OSC
    case 'P':  // DCS
    case '_':  // APC: kitty's answers to its graphics commands
        d.state = State::control_string;
        break;
    case esc:
        if (d.alt) {
            return character(d, esc);  // ESC ESC ESC: Alt+Esc, then give up
        }
        d.alt = true;  // ESC before a sequence: Alt held for that key
        return under_way();
    default:
        // ESC and a key: that key with Alt held. A key that carries a character
        // gives the character.
        d.alt = true;
        d.state = State::start;
        return begin_key(d, byte);
    }
    d.sequence.introducer = byte;
    return under_way();
}

std::uint16_t saturated(std::uint16_t number, unsigned char digit) {
    const unsigned value = number * 10U + (digit - '0');
    return static_cast<std::uint16_t>(value > 0xFFFF ? 0xFFFF : value);
}

void add_parameter_byte(TerminalDecoder& d, unsigned char byte) {
    Sequence& s = d.sequence;
    if (s.parameter_count == 0 && byte != '<' && byte != '=' && byte != '>' && byte != '?') {
        s.parameter_count = 1;
    }
    if (byte >= '0' && byte <= '9') {
        if (d.sub_parameter == 0) {
            std::uint16_t& p = s.parameters[s.parameter_count - 1];
            p = saturated(p, byte);
        } else if (d.sub_parameter == 1 && s.parameter_count == 2) {
            s.event_type = saturated(s.event_type, byte);
        }
    } else if (byte == ';') {
        d.sub_parameter = 0;
        if (s.parameter_count == Sequence::max_parameters) {
            s.not_a_key = true;
        } else {
            ++s.parameter_count;
        }
    } else if (byte == ':') {
        // Only the first two sub-parameters matter: the count stops there,
        // however many colons come.
        d.sub_parameter = d.sub_parameter < 2 ? d.sub_parameter + 1 : 2;
    } else {
        s.not_a_key = true;  // a private marker "<=>?": mouse reports, answers to queries
    }
}

bool starts_paste(const Sequence& s) {
    return s.introducer == Sequence::csi && s.final == '~' && s.parameter_count == 1 &&
           !s.not_a_key && s.parameters[0] == 200;
}

Decoded end_sequence(TerminalDecoder& d, unsigned char final) {
    Sequence& s = d.sequence;
    s.final = final;
    if (s.introducer == Sequence::csi && final == 'M' && s.parameter_count == 0 && !s.not_a_key) {
        d.state = State::mouse;  // an X10 mouse report: exactly three raw bytes follow
        d.bytes_left = 3;
        return under_way();
    }
    if (starts_paste(s)) {
        d.state = State::paste;
        d.end_matched = 0;
        return under_way();
    }
    if (names_its_key(s)) {
        d.alt = false;  // its own modifiers decide, an ESC before it adds none
    }
    return finish(d, sequence_press(s));
}

Decoded continue_sequence(TerminalDecoder& d, unsigned char byte) {
    if (++d.length > sequence_bytes_max) {
        // No key is this long: a reply to a query, read to its final byte and
        // passed over, in bounded state.
        d.length = sequence_bytes_max;
        d.sequence.not_a_key = true;
    }
    // ECMA-48's byte classes: parameter bytes 0x30-0x3F (digits, ";", ":" and
    // the private markers "<=>?"), intermediate bytes 0x20-0x2F, final bytes
    // 0x40-0x7E.
    const Sequence& s = d.sequence;
    if (byte >= 0x30 && byte <= 0x3F) {
        add_parameter_byte(d, byte);
        return under_way();
    }
    if (d.state == State::csi && byte == '[' && s.parameter_count == 0 && !s.not_a_key) {
        d.state = State::linux_fkey;
        return under_way();
    }
    if (d.state == State::csi && byte == 'O' && d.length == 1 && !s.not_a_key) {
        d.state = State::focus_out;
        return under_way();
    }
    if (d.state == State::csi && byte == '$' && s.parameter_count == 1 && !s.not_a_key) {
        return end_sequence(d, byte);  // rxvt's Shift form ends on "$"
    }
    if (byte >= 0x20 && byte <= 0x2F) {
        d.sequence.not_a_key = true;  // intermediate bytes: no key uses them
        return under_way();
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        return end_sequence(d, byte);
    }
    // A control byte cannot continue the sequence: drop what came and let the
    // byte begin a new key press.
    restart(d);
    return begin_key(d, byte);
}

// After ESC [ O, xterm's focus-out report (a report is no key press). With
// Num Lock off qterminal sends keypad 5 as ESC [ O E, an O put into CSI E, all
// at once: an E already there is that key, and anything else, or nothing, ends
// the report and begins the next key press.
Decoded after_focus_out(TerminalDecoder& d, unsigned char byte) {
    if (byte == 'E') {
        return key(d, keypad_digit_key(5), 0);
    }
    restart(d);
    return begin_key(d, byte);
}

Decoded continue_control_string(TerminalDecoder& d, unsigned char byte) {
    d.length = 1;  // a string of any length: it ends at BEL or ST
    if (d.state == State::control_string_escape) {
        if (byte == '\\') {
            return nothing(d);  // ST ends the string
        }
        restart(d);
        d.state = State::escape;  // the ESC began a new sequence
        return after_escape(d, byte);
    }
    if (byte == bel) {
        return nothing(d);
    }
    if (byte == esc) {
        d.state = State::control_string_escape;
    }
    return under_way();
}

// A paste of any length, in bounded state: only how much of the end marker has
// come is kept.
Decoded continue_paste(TerminalDecoder& d, unsigned char byte) {
    const auto matched = static_cast<std::size_t>(d.end_matched);
    if (static_cast<char>(byte) == paste_end[matched]) {
        if (matched + 1 == paste_end.size()) {
            return nothing(d);
        }
        ++d.end_matched;
    } else {
        d.end_matched = byte == esc ? 1 : 0;
    }
    return under_way();
}

}  // namespace

TerminalDecoder new_decoder(bool sends_utf8, bool backspace_sends_bs) {
    TerminalDecoder d{};
    d.single_byte = !sends_utf8;
    d.backspace_bs = backspace_sends_bs;
    return d;
}

Decoded decode_byte(TerminalDecoder& d, unsigned char byte) {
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
    case State::focus_out: return after_focus_out(d, byte);
    case State::mouse: return --d.bytes_left > 0 ? under_way() : nothing(d);
    case State::control_string:
    case State::control_string_escape: return continue_control_string(d, byte);
    case State::paste: return continue_paste(d, byte);
    case State::utf8: return continue_utf8(d, byte);
    }
    return nothing(d);
}

Decoded decode_pause(TerminalDecoder& d) {
    switch (d.state) {
    case State::start: return under_way();
    case State::escape: return character(d, esc);   // a lone Esc (or Alt+Esc)
    case State::utf8: return character(d, d.lead);  // an unfinished character: its first byte
    case State::csi:
    case State::ss3:
    case State::control_string:
        // ESC [, ESC O, ESC ], ESC P or ESC _ and nothing after: Alt with that
        // character.
        return d.length == 0 ? character(d, d.sequence.introducer) : nothing(d);
    default: return nothing(d);  // a sequence or paste cut short
    }
}

bool decoder_idle(const TerminalDecoder& d) { return d.state == State::start; }

std::chrono::milliseconds decoder_wait(const TerminalDecoder& d) {
    switch (d.state) {
    case State::start:
    case State::escape: return key_pause;
    case State::utf8: return d.single_byte ? std::chrono::milliseconds{0} : key_pause;
    case State::focus_out: return std::chrono::milliseconds{0};
    case State::csi:
    case State::ss3:
    case State::control_string: return d.length == 0 ? key_pause : sequence_pause;
    default: return sequence_pause;
    }
}

int decoder_bytes_at_hand(const TerminalDecoder& d) {
    return d.state == State::utf8 && d.single_byte ? d.bytes_left : 0;
}
