#pragma once

// The characters a terminal sends: the byte ranges of UTF-8, code page 866, and
// the letters whose case Shift changes. Plain functions of one value.

// The control characters that take part in key presses and sequences.
inline constexpr unsigned char bel = 0x07;
inline constexpr unsigned char esc = 0x1B;
inline constexpr unsigned char del = 0x7F;  // what Backspace sends on most terminals

// How many bytes follow a UTF-8 lead byte; 0 for a byte that leads nothing.
int utf8_continuation_bytes(unsigned char lead);

// Whether byte can continue the character that lead begins, as its second byte
// (second) or a later one. The second byte's range also rules out overlong
// forms, surrogates and code points above U+10FFFF (RFC 3629).
bool utf8_continues(unsigned char lead, bool second, unsigned char byte);

// The code page 866 byte of a code point; "?" when it has none, as a Windows
// console reading with that code page reports it.
unsigned char cp866_byte(char32_t code_point);

// Shift's case, for the Latin and Cyrillic letters; other code points stay.
char32_t upper_case(char32_t code);
char32_t lower_case(char32_t code);
bool is_latin_letter(char32_t code);

// A code point that a key may carry as its character: not a control, a
// surrogate, or in the private use area (E000 to F8FF) where kitty numbers its
// other keys. Tab, CR and ESC are the characters of their keys.
bool is_character(char32_t code);
