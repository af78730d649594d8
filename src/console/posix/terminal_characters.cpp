/*
 * Sorts bytes into UTF-8 characters and maps code points to code page 866 bytes, keeping no state
 * between calls. The key decoder asks how many bytes follow a lead, checks each against its
 * allowed range, and converts the finished code point to the one byte its key press carries.
 */
#include "console/posix/terminal_characters.hpp"

#include <array>

namespace {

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

}  // namespace

int utf8_continuation_bytes(unsigned char lead) {
    // 0xC0 and 0xC1 are left out: they could begin only overlong forms of ASCII.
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

bool utf8_continues(unsigned char lead, bool second, unsigned char byte) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (second) {
        // After 0xE0, a second byte below 0xA0 would encode less than 0x800, which fits in two
        // bytes; after 0xED, one above 0x9F would give a surrogate.
        switch (lead) {
        case 0xE0: low = 0xA0; break;
        case 0xED: high = 0x9F; break;
        case 0xF0: low = 0x90; break;
        case 0xF4: high = 0x8F; break;
        default: break;
        }
    }
    return byte >= low && byte <= high;
}

unsigned char cp866_byte(char32_t code_point) {
    if (code_point < 0x80) {
        return static_cast<unsigned char>(code_point);
    }
    // The index is the byte's distance from 0x80, so the table's order matters: р stands at 0x60
    // and gives 0xE0.
    for (unsigned i = 0; i < cp866_upper.size(); ++i) {
        if (cp866_upper[i] == code_point) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return not_in_code_page;
}

char32_t upper_case(char32_t code) {
    if ((code >= 'a' && code <= 'z') || (code >= 0x430 && code <= 0x44F)) {
        return code - 0x20;
    }
    // This row lies 0x50 above its capitals, not 0x20: ё, 0x451, becomes Ё, 0x401.
    if (code >= 0x450 && code <= 0x45F) {
        return code - 0x50;  // ё, є, ї, ў...
    }
    return code;
}

// Cyrillic capitals come back unchanged.
char32_t lower_case(char32_t code) { return code >= 'A' && code <= 'Z' ? code + 0x20 : code; }

bool is_latin_letter(char32_t code) { return lower_case(code) >= 'a' && lower_case(code) <= 'z'; }

bool is_character(char32_t code) {
    // Surrogates end at 0xDFFF, right where the private use area begins, so one gap excludes both.
    return (code >= 0x20 && code < del) || (code >= 0xA0 && code < 0xD800) ||
           (code > 0xF8FF && code <= 0x10FFFF) || code == '\t' || code == '\r' || code == esc;
}
