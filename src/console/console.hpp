#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

// Everything the dialogue says and hears goes through these operations. Texts and
// numbers use standard output and standard input; the key wait reads the console
// device itself, whatever standard input is redirected from.

// Once, before anything else: a failing standard output must not end the run.
void prepare_console();

// Writes the bytes exactly as they are, then flushes.
void write_text(std::string_view bytes);

// Flushes standard output, then reads one number: white space, an optional sign,
// white space again, digits with an optional "." and fraction, an optional
// exponent. The character that cannot continue the number stays unread. On
// success x holds the float nearest to the text (ties to even; overflow gives
// +-infinity, underflow +-0) and the answer is true; otherwise x is unchanged.
bool read_number(float& x, std::FILE* in = stdin);

// Room for the longest text format_number writes ("-3.40282e+38", "-nan") and
// the C library's closing NUL.
inline constexpr std::size_t number_text_size = 16;

// y as C's "%g" in the "C" locale writes it: six significant digits, and an
// exponent of at least two digits. Returns the number of characters written.
std::size_t format_number(float y, std::span<char, number_text_size> text);

// Writes format_number's text, then flushes.
void write_number(float y);

// Waits for one key press on the console and returns its code: the character as a
// signed byte, 0 for a key with an extended code (whose second half the next call
// returns), or -1 when the console cannot serve the wait.
int wait_key();
