#include "console/pc_keyboard.hpp"
#include "console/posix/terminal_characters.hpp"
#include "console/posix/terminal_keys.hpp"

#include <gtest/gtest.h>

#include <iconv.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int none = -1;

struct Outcome {
    std::vector<int> codes;  // one per finished key press, in order
    int pending;             // the second half of the last extended code
};

// Feeds the bytes of each part in turn to a decoder for a terminal that sends
// UTF-8 or not, and after each part, when a key press is
// still under way, a pause: no byte came within decoder_wait.
Outcome decode(std::initializer_list<std::string_view> parts, bool sends_utf8 = true) {
    TerminalDecoder decoder = new_decoder(sends_utf8);
    Outcome outcome{{}, none};
    const auto take = [&](const Decoded& decoded) {
        for (int i = 0; i < decoded.count; ++i) {
            if (const auto key = press_code(decoded.presses[i])) {
                outcome.codes.push_back(key->code);
                outcome.pending = key->second_half.value_or(outcome.pending);
            }
        }
    };
    for (std::string_view part : parts) {
        for (char c : part) {
            take(decode_byte(decoder, static_cast<unsigned char>(c)));
        }
        if (!decoder_idle(decoder)) {
            take(decode_pause(decoder));
        }
    }
    EXPECT_TRUE(decoder_idle(decoder));
    return outcome;
}

struct DecodeCase {
    const char* name;
    std::initializer_list<std::string_view> parts;
    std::vector<int> codes;
    int pending;
};

using namespace std::string_view_literals;

// A key press that leaves a byte unconsumed shows as an extra code.
// clang-format off
const DecodeCase decode_cases[] = {
    // Bytes that are characters, and the control bytes that are keys.
    {"Enter", {"\r"}, {13}, none},
    {"Ctrl+J", {"\n"}, {10}, none},
    {"Tab", {"\t"}, {9}, none},
    {"Ctrl+C", {"\x03"}, {3}, none},
    {"Ctrl+Z", {"\x1a"}, {26}, none},
    {"Ctrl+backslash", {"\x1c"}, {28}, none},
    {"Ctrl+H, Ctrl+Backspace", {"\x08"}, {8}, none},
    {"Backspace sends DEL", {"\x7f"}, {8}, none},
    {"NUL is Ctrl+2", {"\0"sv}, {0}, 3},
    {"a", {"a"}, {97}, none},
    {"Shift+a", {"A"}, {65}, none},
    {"space", {" "}, {32}, none},

    // Esc alone, ESC as Alt.
    {"lone Esc", {"\x1b"}, {27}, none},
    {"Esc twice", {"\x1b", "\x1b"}, {27, 27}, none},
    {"Alt+Esc", {"\x1b\x1b"}, {27}, none},
    {"Alt+a carries a", {"\x1b" "a"}, {97}, none},
    {"Alt+Enter carries CR", {"\x1b\r"}, {13}, none},
    {"Alt+Backspace", {"\x1b\x7f"}, {0}, 14},
    {"Alt+Ctrl+2", {"\x1b\0"sv}, {0}, 121},
    {"Alt+zhe carries zhe", {"\x1b\xd0\xb6"}, {-90}, none},
    {"Alt+[ is ESC [ alone", {"\x1b["}, {91}, none},
    {"Alt+O is ESC O alone", {"\x1bO"}, {79}, none},
    {"Alt+] is ESC ] alone", {"\x1b]"}, {93}, none},
    {"Alt+P is ESC P alone", {"\x1bP"}, {80}, none},

    // Arrows in normal and application mode, with modifiers in every form.
    {"Up", {"\x1b[A"}, {0}, 72},
    {"Up, application mode", {"\x1bOA"}, {0}, 72},
    {"Down", {"\x1b[B"}, {0}, 80},
    {"Right", {"\x1b[C"}, {0}, 77},
    {"Left", {"\x1b[D"}, {0}, 75},
    {"Shift+Up", {"\x1b[1;2A"}, {0}, 72},
    {"Alt+Up", {"\x1b[1;3A"}, {0}, 152},
    {"Ctrl+Up", {"\x1b[1;5A"}, {0}, 141},
    {"Meta+Up counts as Alt", {"\x1b[1;9A"}, {0}, 152},
    {"Ctrl+Left, old form", {"\x1b[5D"}, {0}, 115},
    {"Alt+Up, ESC before", {"\x1b\x1b[A"}, {0}, 152},
    {"Alt+Up, ESC before, app mode", {"\x1b\x1bOA"}, {0}, 152},
    {"Shift+Up, rxvt", {"\x1b[a"}, {0}, 72},
    {"Ctrl+Up, rxvt", {"\x1bOa"}, {0}, 141},
    {"Ctrl+Left, rxvt", {"\x1bOd"}, {0}, 115},
    {"Shift+Down, rxvt", {"\x1b[b"}, {0}, 80},
    {"Shift+Right, rxvt", {"\x1b[c"}, {0}, 77},
    {"Ctrl+Down, rxvt", {"\x1bOb"}, {0}, 145},
    {"Ctrl+Right, rxvt", {"\x1bOc"}, {0}, 116},

    // Home, End and the tilde keys.
    {"Home", {"\x1b[H"}, {0}, 71},
    {"End", {"\x1b[F"}, {0}, 79},
    {"Home, app mode", {"\x1bOH"}, {0}, 71},
    {"End, app mode", {"\x1bOF"}, {0}, 79},
    {"Home, Linux console", {"\x1b[1~"}, {0}, 71},
    {"End, Linux console", {"\x1b[4~"}, {0}, 79},
    {"Home, rxvt", {"\x1b[7~"}, {0}, 71},
    {"End, rxvt", {"\x1b[8~"}, {0}, 79},
    {"Ctrl+Home", {"\x1b[1;5H"}, {0}, 119},
    {"Insert", {"\x1b[2~"}, {0}, 82},
    {"Delete", {"\x1b[3~"}, {0}, 83},
    {"Page Up", {"\x1b[5~"}, {0}, 73},
    {"Page Down", {"\x1b[6~"}, {0}, 81},
    {"Ctrl+Delete", {"\x1b[3;5~"}, {0}, 147},
    {"Alt+Page Up", {"\x1b[5;3~"}, {0}, 153},
    {"Shift+Insert, rxvt", {"\x1b[2$"}, {0}, 82},
    {"Ctrl+Delete, rxvt", {"\x1b[3^"}, {0}, 147},
    {"Ctrl+Shift+Page Up, rxvt", {"\x1b[5@"}, {0}, 132},

    // Function keys.
    {"F1", {"\x1bOP"}, {0}, 59},
    {"F2", {"\x1bOQ"}, {0}, 60},
    {"F3", {"\x1bOR"}, {0}, 61},
    {"F4", {"\x1bOS"}, {0}, 62},
    {"F1, rxvt", {"\x1b[11~"}, {0}, 59},
    {"F4, rxvt", {"\x1b[14~"}, {0}, 62},
    {"F1, Linux console", {"\x1b[[A"}, {0}, 59},
    {"F5, Linux console", {"\x1b[[E"}, {0}, 63},
    {"F5", {"\x1b[15~"}, {0}, 63},
    {"F6", {"\x1b[17~"}, {0}, 64},
    {"F10", {"\x1b[21~"}, {0}, 68},
    {"F11", {"\x1b[23~"}, {0}, 133},
    {"F12", {"\x1b[24~"}, {0}, 134},
    {"Shift+F1", {"\x1b[1;2P"}, {0}, 84},
    {"Shift+F1, old SS3 form", {"\x1bO2P"}, {0}, 84},
    {"Ctrl+F1", {"\x1b[1;5P"}, {0}, 94},
    {"Alt+F1", {"\x1b[1;3P"}, {0}, 104},
    {"Ctrl+Alt+Shift+F1", {"\x1b[1;8P"}, {0}, 104},
    {"Ctrl+F1, rxvt", {"\x1b[11^"}, {0}, 94},
    {"Shift+F5", {"\x1b[15;2~"}, {0}, 88},
    {"Ctrl+F12", {"\x1b[24;5~"}, {0}, 138},
    {"Shift+F3, rxvt", {"\x1b[25~"}, {0}, 86},
    {"Shift+F10, rxvt", {"\x1b[34~"}, {0}, 93},
    {"Shift+Tab", {"\x1b[Z"}, {0}, 15},

    // The keypad in application mode.
    {"keypad 0", {"\x1bOp"}, {48}, none},
    {"keypad 9", {"\x1bOy"}, {57}, none},
    {"keypad *", {"\x1bOj"}, {42}, none},
    {"keypad +", {"\x1bOk"}, {43}, none},
    {"keypad +, Linux console", {"\x1bOl"}, {43}, none},
    {"keypad -", {"\x1bOm"}, {45}, none},
    {"keypad .", {"\x1bOn"}, {46}, none},
    {"keypad /", {"\x1bOo"}, {47}, none},
    {"keypad Enter", {"\x1bOM"}, {13}, none},
    {"Ctrl+keypad *", {"\x1bO5j"}, {0}, 150},
    {"Shift+keypad 0", {"\x1bO2p"}, {0}, 82},

    // Combinations sent in kitty's and xterm's extended forms.
    {"Ctrl+Tab, kitty", {"\x1b[9;5u"}, {0}, 148},
    {"Ctrl+Enter, kitty", {"\x1b[13;5u"}, {10}, none},
    {"Ctrl+1 has no code", {"\x1b[49;5u"}, {}, none},
    {"Ctrl+Tab, modifyOtherKeys", {"\x1b[27;5;9~"}, {0}, 148},
    // Their own modifiers decide: an ESC before them adds no Alt.
    {"ESC, then Ctrl+Tab, kitty", {"\x1b\x1b[9;5u"}, {0}, 148},
    {"ESC, then Ctrl+Tab, modifyOtherKeys", {"\x1b\x1b[27;5;9~"}, {0}, 148},
    {"ESC, then Shift+Tab, kitty", {"\x1b\x1b[9;2u"}, {0}, 15},

    // Keys named by their character, as kitty's keyboard protocol and xterm's
    // modifyOtherKeys send them: what a Windows console reports for the press.
    {"a, kitty", {"\x1b[97u"}, {97}, none},
    {"Shift+a, kitty", {"\x1b[97;2u"}, {65}, none},
    {"Alt+a, kitty", {"\x1b[97;3u"}, {97}, none},
    {"Alt+a, modifyOtherKeys", {"\x1b[27;3;97~"}, {97}, none},
    // xterm names Backspace by BS as well as by DEL, by its backarrowKey setting.
    {"Ctrl+Backspace as BS, modifyOtherKeys", {"\x1b[27;5;8~"}, {127}, none},
    // Keypad 5 with Num Lock off, "begin": xterm's and kitty's CSI E, kitty's
    // 57427 with its protocol; the key table's keypad 5 row.
    {"keypad 5, Num Lock off", {"\x1b[E"}, {53}, none},
    {"keypad 5, Num Lock off, application cursor keys", {"\x1bOE"}, {53}, none},
    {"Ctrl+keypad 5, Num Lock off", {"\x1b[1;5E"}, {0}, 143},
    {"Ctrl+keypad 5, kitty", {"\x1b[57427;5u"}, {0}, 143},
    {"keypad 5, kitty", {"\x1b[57427u"}, {53}, none},
    // st 0.9's editing keys, as typed into it: with the application keypad
    // (which the wait asks for) Shift+Home alone has a form of its own; with
    // the numeric keypad, Insert, Shift+End, Shift+Delete, Ctrl+End and
    // Ctrl+Insert too.
    {"Shift+Home, st", {"\x1b[2J"}, {0}, 71},
    {"Insert, st, numeric keypad", {"\x1b[4h"}, {0}, 82},
    {"Shift+End, st, numeric keypad", {"\x1b[K"}, {0}, 79},
    {"Shift+Delete, st, numeric keypad", {"\x1b[2K"}, {0}, 83},
    {"Ctrl+End, st, numeric keypad", {"\x1b[J"}, {0}, 117},
    {"Ctrl+Insert, st, numeric keypad", {"\x1b[L"}, {0}, 146},
    // qterminal's, with the application keypad: an O put into CSI E, in one
    // write. The same bytes apart are a focus-out report, then E.
    {"keypad 5, Num Lock off, qterminal", {"\x1b[OE"}, {53}, none},
    {"focus out, then E typed", {"\x1b[O", "E"}, {69}, none},
    {"focus out, then q in one write", {"\x1b[Oq"}, {113}, none},
    {"Ctrl+Backspace as DEL, modifyOtherKeys", {"\x1b[27;5;127~"}, {127}, none},
    {"Alt+Shift+a, kitty", {"\x1b[97;4u"}, {65}, none},
    {"Ctrl+a, kitty", {"\x1b[97;5u"}, {1}, none},
    {"Ctrl+Shift+a, kitty", {"\x1b[97;6u"}, {1}, none},
    {"Ctrl+Alt+z, kitty", {"\x1b[122;7u"}, {26}, none},
    {"Ctrl+Shift+A, modifyOtherKeys", {"\x1b[27;6;65~"}, {1}, none},
    {"Ctrl+[, kitty", {"\x1b[91;5u"}, {27}, none},
    {"Ctrl+backslash, kitty", {"\x1b[92;5u"}, {28}, none},
    {"Ctrl+], kitty", {"\x1b[93;5u"}, {29}, none},
    {"Shift+1, kitty", {"\x1b[49;2u"}, {33}, none},
    {"Shift+1, modifyOtherKeys sends !", {"\x1b[27;2;33~"}, {33}, none},
    {"Alt+1, kitty", {"\x1b[49;3u"}, {49}, none},
    {"Super+a changes nothing", {"\x1b[97;9u"}, {97}, none},
    {"Caps Lock held changes nothing", {"\x1b[97;65u"}, {97}, none},
    {"zhe, kitty", {"\x1b[1078u"}, {-90}, none},
    {"Shift+zhe, kitty", {"\x1b[1078;2u"}, {-122}, none},
    {"Shift+yo, kitty", {"\x1b[1105;2u"}, {-16}, none},
    {"Ctrl+zhe has no code", {"\x1b[1078;5u"}, {}, none},
    {"e acute, kitty", {"\x1b[233u"}, {'?'}, none},
    {"Esc, kitty", {"\x1b[27u"}, {27}, none},
    {"Enter, kitty", {"\x1b[13u"}, {13}, none},
    {"Tab, kitty", {"\x1b[9u"}, {9}, none},
    {"Shift+Tab, kitty", {"\x1b[9;2u"}, {0}, 15},
    {"Backspace, kitty", {"\x1b[127u"}, {8}, none},
    {"Alt+Backspace, kitty", {"\x1b[127;3u"}, {0}, 14},
    {"keypad Enter, kitty", {"\x1b[57414u"}, {13}, none},
    {"keypad 0, kitty", {"\x1b[57399u"}, {48}, none},
    {"keypad 9, kitty", {"\x1b[57408u"}, {57}, none},
    {"keypad /, kitty", {"\x1b[57410u"}, {47}, none},
    {"keypad +, kitty", {"\x1b[57413u"}, {43}, none},
    {"Shift+keypad 5, kitty", {"\x1b[57404;2u"}, {0}, 76},
    {"keypad Left, kitty", {"\x1b[57417u"}, {0}, 75},
    {"keypad Delete, kitty", {"\x1b[57426u"}, {0}, 83},
    {"keypad =, kitty, has no row", {"\x1b[57415u"}, {}, none},
    {"Left Shift alone, kitty", {"\x1b[57441;2u"}, {}, none},
    {"Right Meta alone, kitty", {"\x1b[57454u"}, {}, none},
    {"Caps Lock, kitty", {"\x1b[57358u"}, {}, none},
    {"F13, kitty", {"\x1b[57376u"}, {}, none},
    {"key repeat, kitty", {"\x1b[97;1:2u"}, {97}, none},
    {"key release, kitty", {"\x1b[97;1:3u"}, {}, none},
    {"Ctrl+Up release, kitty", {"\x1b[1;5:3A"}, {}, none},
    {"shifted key given too, kitty", {"\x1b[97:65;2u"}, {65}, none},
    {"text given too, kitty", {"\x1b[97;1;97u"}, {97}, none},

    // Sequences that are no key press are consumed whole.
    {"focus in", {"\x1b[I"}, {}, none},
    {"focus out", {"\x1b[O"}, {}, none},
    {"focus, then a key", {"\x1b[I" "q"}, {113}, none},
    {"a paste, then a key", {"\x1b[200~" "ab" "\x1b[201~" "q"}, {113}, none},
    {"SGR mouse press", {"\x1b[<0;10;20M"}, {}, none},
    {"SGR mouse release", {"\x1b[<0;10;20m"}, {}, none},
    {"X10 mouse, raw bytes", {"\x1b[M\x20\x1b\x7f"}, {}, none},
    {"urxvt mouse", {"\x1b[32;10;20M"}, {}, none},
    {"cursor position report", {"\x1b[12;40R"}, {}, none},
    {"device attributes", {"\x1b[?1;2c"}, {}, none},
    {"OSC ended by BEL", {"\x1b]11;rgb:0000/0000/0000\x07"}, {}, none},
    {"OSC ended by ST", {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\"}, {}, none},
    {"DCS", {"\x1bP1$r0m\x1b\\"}, {}, none},
    {"unknown tilde key", {"\x1b[99~"}, {}, none},
    {"huge parameter", {"\x1b[99999999999999~"}, {}, none},
    {"too many parameters", {"\x1b[1;2;3;4;5A"}, {}, none},
    {"intermediate byte", {"\x1b[1 q"}, {}, none},
    {"sequence cut short", {"\x1b[1;"}, {}, none},
    {"control byte ends a sequence", {"\x1b[1\r"}, {13}, none},
    {"ESC restarts a sequence", {"\x1b[1\x1b[A"}, {0}, 72},

    // Each control string ended by BEL, by ST, and cut off by an ESC that
    // begins a real key.
    {"OSC, BEL, then q", {"\x1b]0;title\x07q"}, {113}, none},
    {"OSC, ST, then q", {"\x1b]0;title\x1b\\q"}, {113}, none},
    {"OSC cut by Up", {"\x1b]0;tit\x1b[A"}, {0}, 72},
    {"OSC cut by F1", {"\x1b]0;tit\x1bOP"}, {0}, 59},
    {"DCS, BEL, then q", {"\x1bP1$r0m\x07q"}, {113}, none},
    {"DCS, ST, then q", {"\x1bP1$r0m\x1b\\q"}, {113}, none},
    {"DCS cut by Alt+x", {"\x1bP1$r\x1bx"}, {120}, none},
    {"DCS cut by Esc", {"\x1bP1$r\x1b"}, {}, none},

    // Mouse reports, each followed by a key that must still arrive.
    {"X10 mouse, then q", {"\x1b[M !!q"}, {113}, none},
    {"X10 mouse of ESC bytes, then q", {"\x1b[M\x1b\x1b\x1bq"}, {113}, none},
    {"SGR mouse press, then q", {"\x1b[<0;10;20Mq"}, {113}, none},
    {"SGR mouse release, then q", {"\x1b[<0;10;20mq"}, {113}, none},
    {"urxvt mouse, then q", {"\x1b[32;10;20Mq"}, {113}, none},

    // Parameters at and past 65535 stay there, and never wrap onto a real key.
    {"65535 ~ is no key", {"\x1b[65535~"}, {}, none},
    {"65536 + 3 ~ is not Delete", {"\x1b[65539~"}, {}, none},
    {"65536 + 97 u is not a", {"\x1b[65633u"}, {'?'}, none},
    {"an emoji key is not in code page 866", {"\x1b[128512u"}, {'?'}, none},
    {"65536 + 5 as modifiers is not Ctrl", {"\x1b[1;65541A"}, {0}, 152},

    // A bracketed paste is read to its end marker, however it is cut up.
    {"a paste of ESC bytes, then q", {"\x1b[200~\x1b\x1b[20\x1b[201~q"}, {113}, none},
    {"a paste holding a start marker", {"\x1b[200~\x1b[200~x\x1b[201~q"}, {113}, none},
    {"a paste holding an end marker with modifiers", {"\x1b[200~\x1b[201;2~x\x1b[201~q"}, {113},
     none},
    {"a paste cut short, then q", {"\x1b[200~abc", "q"}, {113}, none},
    {"a paste ending in part of its end marker", {"\x1b[200~x\x1b[2\x1b[201~q"}, {113}, none},
    {"an end marker alone, then q", {"\x1b[201~q"}, {113}, none},
    {"200 with modifiers is no paste, then q", {"\x1b[200;2~q"}, {113}, none},
    {"a private 200 is no paste, then q", {"\x1b[?200~q"}, {113}, none},
    {"Insert is no paste", {"\x1b[2~"}, {0}, 82},
    {"three parameters to a tilde key", {"\x1b[3;5;1~"}, {}, none},
    {"a first-row cursor report, then q", {"\x1b[1;1R" "q"}, {113}, none},
    // Replies to queries: OSC, DCS and APC strings (kitty's graphics answers),
    // ended by BEL or by ST, ESC \, which may come split after its ESC.
    {"an OSC reply ended by ST, then q", {"\x1b]11;rgb:0/0/0\x1b\\q"}, {113}, none},
    {"a DCS reply, then q", {"\x1bP1$r0m\x1b\\q"}, {113}, none},
    {"an APC reply, then q", {"\x1b_Gi=1;OK\x1b\\q"}, {113}, none},
    {"Alt+_ alone", {"\x1b_"}, {95}, none},
    // A sequence cut short by a control byte leaves nothing of itself behind.
    {"a sequence cut short by Up", {"\x1b[5\x1b[A"}, {0}, 72},
    {"a private sequence cut short by Up", {"\x1b[?\x1b[A"}, {0}, 72},
    {"a sequence cut short by Up, split", {"\x1b[5", "\x1b[A"}, {0}, 72},

    // UTF-8 and code page 866.
    {"zhe", {"\xd0\xb6"}, {-90}, none},
    {"capital Yo", {"\xd0\x81"}, {-16}, none},
    {"small yo", {"\xd1\x91"}, {-15}, none},
    {"e acute is not in code page 866", {"\xc3\xa9"}, {'?'}, none},
    {"euro sign is not in code page 866", {"\xe2\x82\xac"}, {'?'}, none},
    {"emoji is not in code page 866", {"\xf0\x9f\x98\x80"}, {'?'}, none},
    {"zhe from a code page 866 terminal", {"\xa6"}, {-90}, none},
    {"er from a code page 866 terminal", {"\xe0"}, {-32}, none},
    {"unfinished character", {"\xd0"}, {-48}, none},
    {"unfinished character, then Esc", {"\xd0", "\x1b"}, {-48, 27}, none},

    // A character broken off by a byte that cannot continue it: the bytes taken
    // stand for the first, and the byte that broke it begins the next key press.
    {"lead byte, then a letter", {"\xe0" "A"}, {-32, 65}, none},
    {"lead byte, then Up", {"\xd0\x1b[A"}, {-48, 0}, 72},
    {"lead byte, then another character", {"\xd0\xd0\xb6"}, {-48, -90}, none},
    {"two bytes of three, then a letter", {"\xe2\x82" "A"}, {-30, 65}, none},
    {"overlong form", {"\xc0\x80"}, {-64, -128}, none},
    {"surrogate", {"\xed\xa0\x80"}, {-19, -96, -128}, none},
};
// clang-format on

TEST(terminal_keys, decodes_each_key_press_whole) {
    for (const DecodeCase& c : decode_cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = decode(c.parts);
        EXPECT_EQ(outcome.codes, c.codes);
        EXPECT_EQ(outcome.pending, c.pending);
    }
}

// What a terminal sends for a key of the table with xterm's modifier parameter
// (1 for none): xterm's sequences for the function and cursor keys, kitty's
// keyboard protocol for the keypad and the keys that type a character.
std::string terminal_bytes(const pc_keyboard::Row& row, int parameter) {
    // ESC, the introducer, the number (none when 0), the modifiers, the final.
    const auto sequence = [parameter](char introducer, int number, char final) {
        std::string bytes = {'\x1b', introducer};
        if (number != 0 || parameter > 1) {
            bytes += std::to_string(number == 0 ? 1 : number);
        }
        if (parameter > 1) {
            bytes += ';';
            bytes += std::to_string(parameter);
        }
        bytes += final;
        return bytes;
    };
    const std::uint16_t vk = row.virtual_key;
    if (vk >= 0x70 && vk <= 0x73) {  // F1 to F4
        const char final = static_cast<char>('P' + (vk - 0x70));
        return parameter > 1 ? sequence('[', 1, final) : sequence('O', 0, final);
    }
    if (vk >= 0x74 && vk <= 0x7B) {  // F5 to F12
        const int numbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
        return sequence('[', numbers[vk - 0x74], '~');
    }
    if (vk >= 0x23 && vk <= 0x28) {  // End, Home, Left, Up, Right, Down
        return sequence('[', 0, "FHDACB"[vk - 0x23]);
    }
    const int tilde = vk == 0x21 ? 5 : vk == 0x22 ? 6 : vk == 0x2D ? 2 : vk == 0x2E ? 3 : 0;
    if (tilde != 0) {
        return sequence('[', tilde, '~');
    }
    if (vk >= 0x60 && vk <= 0x69) {
        return sequence('[', 57399 + (vk - 0x60), 'u');  // KP_0 to KP_9
    }
    if (vk >= 0x6A && vk <= 0x6F) {
        // KP_MULTIPLY 57411, KP_ADD 57413, KP_SUBTRACT 57412, KP_DECIMAL 57409,
        // KP_DIVIDE 57410
        const int numbers[] = {57411, 57413, 0, 57412, 57409, 57410};
        return sequence('[', numbers[vk - 0x6A], 'u');
    }
    return sequence('[', static_cast<int>(row.character), 'u');
}

// Every cell of the key table through the terminal decoder. A key that types a
// character gives it plain (a letter its own) and with Alt, which leaves the
// character as it is; Backspace, a key rather than a character, keeps Alt.
TEST(terminal_keys, gives_every_cell_as_the_pc_keyboard_does) {
    struct Column {
        const char* name;
        int parameter;
        pc_keyboard::Cell pc_keyboard::Row::*cell;
    };
    const Column columns[] = {
        {"plain", 1, &pc_keyboard::Row::plain},
        {"Shift", 2, &pc_keyboard::Row::shift},
        {"Ctrl", 5, &pc_keyboard::Row::ctrl},
        {"Alt", 3, &pc_keyboard::Row::alt},
    };
    for (const pc_keyboard::Row& row : pc_keyboard::rows()) {
        for (const Column& column : columns) {
            const std::string bytes = terminal_bytes(row, column.parameter);
            SCOPED_TRACE(testing::Message() << row.name << ", " << column.name << ": "
                                            << testing::PrintToString(bytes));
            pc_keyboard::Cell expected = row.*column.cell;
            const bool typed = row.kind == pc_keyboard::Kind::character && row.character != 0x7F;
            if (typed &&
                (column.parameter == 3 || (column.parameter == 1 && expected->code == 0))) {
                expected = pc_keyboard::code(static_cast<int>(row.character));
            }
            const Outcome outcome = decode({bytes});
            EXPECT_EQ(outcome.codes,
                      expected ? std::vector<int>{expected->code} : std::vector<int>{});
            EXPECT_EQ(outcome.pending, expected ? expected->second_half.value_or(none) : none);
        }
    }
}

// How long the key wait waits for the next byte: a lone Esc or a part of a
// character is answered after the short pause, a sequence that has begun is
// waited for much longer.
TEST(terminal_keys, waits_longer_once_a_sequence_has_begun) {
    struct WaitCase {
        const char* bytes;
        std::chrono::milliseconds wait;
    };
    const WaitCase cases[] = {
        {"\x1b", key_pause},
        {"\x1b[", key_pause},
        {"\x1bO", key_pause},
        {"\x1b]", key_pause},
        {"\xd0", key_pause},
        {"\xe2\x82", key_pause},
        {"\x1b\x1b", key_pause},
        {"\x1b[1", sequence_pause},
        {"\x1b[1;", sequence_pause},
        {"\x1bO5", sequence_pause},
        {"\x1b[<0", sequence_pause},
        {"\x1b]11", sequence_pause},
        // ST split after its ESC: still the string's, not a lone Esc.
        {"\x1b]11;rgb:0/0/0\x1b", sequence_pause},
        {"\x1bP1$r0m\x1b", sequence_pause},
        {"\x1b_Gi=1;OK\x1b", sequence_pause},
        {"\x1b[M", sequence_pause},
        {"\x1b[[", sequence_pause},
        // A paste's text may come in bursts far apart.
        {"\x1b[200~", sequence_pause},
        {"\x1b[200~ab", sequence_pause},
        {"\x1b[200~ab\x1b[20", sequence_pause},
    };
    static_assert(sequence_pause >= 10 * key_pause);
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        TerminalDecoder decoder{};
        for (const char* b = c.bytes; *b != 0; ++b) {
            EXPECT_EQ(decode_byte(decoder, static_cast<unsigned char>(*b)).count, 0);
        }
        EXPECT_FALSE(decoder_idle(decoder));
        EXPECT_EQ(decoder_wait(decoder), c.wait);
    }
}

// A third ESC cannot make the first two more than Alt+Esc: it is answered at
// once, with no pause to wait for.
TEST(terminal_keys, answers_three_escs_at_once) {
    TerminalDecoder decoder{};
    EXPECT_EQ(decode_byte(decoder, 0x1B).count, 0);
    EXPECT_EQ(decode_byte(decoder, 0x1B).count, 0);
    const Decoded third = decode_byte(decoder, 0x1B);
    ASSERT_EQ(third.count, 1);
    EXPECT_EQ(press_code(third.presses[0]), pc_keyboard::code(27));
    EXPECT_TRUE(decoder_idle(decoder));
}

// A sequence as long as the bound gives its key; one byte more and it is no
// key, and what follows is read afresh.
TEST(terminal_keys, reads_a_sequence_to_its_end_within_a_bound) {
    const std::string longest = "\x1b[" + std::string(sequence_bytes_max - 4, '0') + "1;5A";
    const Outcome ctrl_up = decode({longest});
    EXPECT_EQ(ctrl_up.codes, std::vector<int>{0});
    EXPECT_EQ(ctrl_up.pending, 141);
    const std::string too_long = "\x1b[" + std::string(sequence_bytes_max - 3, '0') + "1;5A";
    EXPECT_EQ(decode({too_long + "x"}).codes, std::vector<int>{120});
}

// A reply to a query longer than any key (kitty's and xterm's answers run to
// hundreds of bytes) is read to its final byte and passed over: none of its
// tail is read as keys.
TEST(terminal_keys, passes_over_a_reply_of_any_length) {
    const std::string reply_83 = "\x1b[?" + std::string(40, '1') + ";" + std::string(38, '2') + "c";
    ASSERT_EQ(reply_83.size(), 83U);
    EXPECT_EQ(decode({reply_83 + "z"}).codes, std::vector<int>{122});
    const std::string huge = "\x1b[>" + std::string(100000, '9') + "m";
    EXPECT_EQ(decode({huge, "z"}).codes, std::vector<int>{122});
}

// A reply's colons are counted, and a reply of any length is passed over:
// more colons than an int holds (2^31, fed byte by byte rather than kept in
// memory) must not overflow the count, which UndefinedBehaviorSanitizer
// reports, and the key after the reply is read as ever.
TEST(terminal_keys, counts_the_colons_of_a_reply_of_any_length_in_bounded_state) {
    TerminalDecoder decoder = new_decoder(true);
    int presses = 0;
    for (const char c : "\x1b[97;5"sv) {
        presses += decode_byte(decoder, static_cast<unsigned char>(c)).count;
    }
    for (std::uint64_t i = 0; i < (std::uint64_t{1} << 31U) + 1; ++i) {
        presses += decode_byte(decoder, ':').count;
    }
    presses += decode_byte(decoder, 'u').count;
    EXPECT_EQ(presses, 0);
    ASSERT_TRUE(decoder_idle(decoder));
    const Decoded z = decode_byte(decoder, 'z');
    ASSERT_EQ(z.count, 1);
    EXPECT_EQ(press_code(z.presses[0])->code, 122);
}

// From a terminal that says it sends no UTF-8 (luit's, screen's) a byte from
// 0x80 up is a code page 866 character of its own, unless it begins a
// well-formed UTF-8 character whose other bytes came with it: a terminal writes
// a character at once, while luit's code page 866 keys come one at a time.
// Sequences are read as ever. Each part is a write of the terminal's.
TEST(terminal_keys, takes_each_byte_as_a_character_from_a_terminal_without_utf8) {
    // clang-format off
    const DecodeCase cases[] = {
        {"er, then a", {"\xe0", "\xa0"}, {-32, -96}, none},
        {"yo, then zhe", {"\xf1", "\xa6"}, {-15, -90}, none},
        {"UTF-8 zhe", {"\xd0\xb6"}, {-90}, none},
        {"UTF-8 Yo", {"\xd0\x81"}, {-16}, none},
        {"UTF-8 e acute, euro sign and an emoji: no code page 866 byte",
         {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}, {63, 63, 63}, none},
        {"zhe's first byte alone, then its second", {"\xd0", "\xb6"}, {-48, -74}, none},
        {"er, a and be pasted form one UTF-8 character", {"\xe0\xa0\xa1"}, {63}, none},
        {"er then q in one write: q is the next key", {"\xe0q"}, {-32, 113}, none},
        {"er, then Up", {"\xe0\x1b[A"}, {-32, 0}, 72},
        {"Ctrl+Up", {"\x1b[1;5A"}, {0}, 141},
        {"Alt+er", {"\x1b\xe0"}, {-32}, none},
        {"a focus report, then er and a", {"\x1b[I\xe0", "\xa0"}, {-32, -96}, none},
    };
    // clang-format on
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = decode(c.parts, false);
        EXPECT_EQ(outcome.codes, c.codes);
        EXPECT_EQ(outcome.pending, c.pending);
    }
}

// Where the terminal's erase character is BS (qterminal's), Backspace sends BS
// and Ctrl+Backspace DEL; elsewhere DEL is Backspace, and BS Ctrl+H's, which is
// Backspace's code too.
TEST(terminal_keys, reads_del_as_ctrl_backspace_where_backspace_sends_bs) {
    for (const bool backspace_sends_bs : {false, true}) {
        SCOPED_TRACE(backspace_sends_bs);
        for (const unsigned char byte : {del, static_cast<unsigned char>(0x08)}) {
            const int expected = byte == del && backspace_sends_bs ? 127 : 8;
            TerminalDecoder decoder = new_decoder(true, backspace_sends_bs);
            // First, and after a report that is no key: the decoder keeps
            // what it knows of the terminal from one press to the next.
            for (const std::string_view before : {""sv, "\x1b[I"sv}) {
                for (const char c : before) {
                    ASSERT_EQ(decode_byte(decoder, static_cast<unsigned char>(c)).count, 0);
                }
                const Decoded decoded = decode_byte(decoder, byte);
                ASSERT_EQ(decoded.count, 1);
                EXPECT_EQ(press_code(decoded.presses[0])->code, expected) << int{byte};
            }
        }
    }
}

// The rest of a UTF-8 character is waited for only where the terminal says it
// sends UTF-8; elsewhere it must already be there.
TEST(terminal_keys, waits_for_the_rest_of_a_character_only_from_a_utf8_terminal) {
    for (const bool sends_utf8 : {true, false}) {
        TerminalDecoder decoder = new_decoder(sends_utf8);
        EXPECT_EQ(decode_byte(decoder, 0xD0).count, 0);
        EXPECT_EQ(decoder_wait(decoder), sends_utf8 ? key_pause : std::chrono::milliseconds{0});
    }
}

TEST(terminal_keys, consumes_a_long_string_in_bounded_state) {
    std::string osc = "\x1b]52;c;";
    osc.append(100000, 'A');
    osc += "\x07q";
    EXPECT_EQ(decode({osc}).codes, std::vector<int>{113});
}

// Every byte of code page 866 from 0x80 up, typed on a UTF-8 terminal as the
// character the system's iconv says it is, gives that byte.
TEST(terminal_keys, maps_utf8_to_code_page_866) {
    iconv_t to_utf8 = iconv_open("UTF-8", "CP866");
    // iconv_open's documented failure value.
    auto* const failed = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
#ifndef YCALC_HAS_ICONV_CP866
    if (to_utf8 == failed) {
        GTEST_SKIP() << "this C library has no code page 866 converter";
    }
#endif
    ASSERT_NE(to_utf8, failed);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in[1] = {static_cast<char>(byte)};
        char out[8] = {};
        char* in_p = in;
        char* out_p = out;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof out;
        ASSERT_NE(iconv(to_utf8, &in_p, &in_left, &out_p, &out_left), static_cast<std::size_t>(-1));
        const std::string_view utf8(out, sizeof out - out_left);
        SCOPED_TRACE(testing::Message() << "byte " << byte);
        // A character's code is its code page 866 byte taken as a signed char.
        EXPECT_EQ(decode({utf8}).codes, std::vector<int>{static_cast<signed char>(byte)});
    }
    iconv_close(to_utf8);
}

}  // namespace
