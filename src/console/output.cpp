#include "console/console.hpp"

#include <charconv>

// A failed write is not reported: the dialogue goes on to the key wait whatever
// standard output is.
void write_text(std::string_view bytes) {
    static_cast<void>(std::fwrite(bytes.data(), 1, bytes.size(), stdout));
    static_cast<void>(std::fflush(stdout));
}

// std::to_chars is the "%g" conversion of the "C" locale without consulting any
// locale, and it writes the exponent with at least two digits on every platform,
// where some C runtimes' printf writes three.
std::size_t format_number(float y, std::span<char, number_text_size> text) {
    constexpr int significant_digits = 6;
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(y),
                      std::chars_format::general, significant_digits);
    // The text always fits (number_text_size holds the longest); were it not to,
    // nothing would be written rather than a part of it.
    return result.ec == std::errc{} ? static_cast<std::size_t>(result.ptr - text.data()) : 0;
}

void write_number(float y) {
    char text[number_text_size];
    write_text({text, format_number(y, text)});
}
