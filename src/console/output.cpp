#include "console/console.hpp"

#include <cstdio>

// A failed write is not reported: the dialogue goes on to the key wait whatever
// standard output is.
void write_text(std::string_view bytes) {
    static_cast<void>(std::fwrite(bytes.data(), 1, bytes.size(), stdout));
    static_cast<void>(std::fflush(stdout));
}

// The C library's own "%g", which every program that writes has linked in
// anyway: std::to_chars would add its shortest-form tables for every floating
// type, a seventh of the program. Numbers are written in the "C" locale, as
// nothing in the program sets LC_NUMERIC. C99 asks for at least two exponent
// digits, and snprintf is C99's everywhere, MinGW-w64's included (its own, not
// msvcrt's printf, which writes three); the tests compare every answer the
// program can give with an independent formatter on each build.
std::size_t format_number(float y, std::span<char, number_text_size> text) {
    const int length = std::snprintf(text.data(), text.size(), "%.6g", static_cast<double>(y));
    // The text always fits (number_text_size holds the longest); were it not to,
    // nothing would be written rather than a part of it.
    return length > 0 && static_cast<std::size_t>(length) < text.size()
               ? static_cast<std::size_t>(length)
               : 0;
}

void write_number(float y) {
    char text[number_text_size];
    write_text({text, format_number(y, text)});
}
