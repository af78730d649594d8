#pragma once

// The characters a terminal sends: the byte ranges of UTF-8, code page 866, and
// the letters whose case Shift changes. Plain functions of one value.

// What stands for a character that code page 866 lacks, as a Windows console
// reading with that code page reports it.
inline constexpr unsigned char not_in_code_page = '?';

// How many bytes follow a UTF-8 lead byte; 0 for a byte that leads nothing.
int utf8_continuation_bytes(unsigned char lead);

// Whether byte can continue the character that lead begins, as its second byte
// (second) or a later one. The second byte's range also rules out overlong
// forms, surrogates and code points above U+10FFFF (RFC 3629).
bool utf8_continues(unsigned char lead, bool second, unsigned char byte);

// The code page 866 byte of a code point; not_in_code_page when it has none.
unsigned char cp866_byte(char32_t code_point);

// Shift's case, for the Latin and Cyrillic letters; other code points stay.
char32_t upper_case(char32_t code);
char32_t lower_case(char32_t code);
bool is_latin_letter(char32_t code);

// A code point that a key may carry as its character: not a control, a
// surrogate, or in the private use area (E000 to F8FF) where kitty numbers its
// other keys. Tab, CR and ESC are the characters of their keys.
bool is_character(char32_t code);
