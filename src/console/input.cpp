#include "console/console.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#ifdef YCALC_FAST_FLOAT
#include <fast_float/fast_float.h>
namespace exact = fast_float;
#else
namespace exact = std;
#endif

// The reader scans the text one character at a time and keeps only what decides
// the value: the first significant digits, whether any later digit is non-zero,
// and the decimal exponent. Memory is the same for a text of any length, and the
// standard library's correctly rounded conversion does the last step on a short
// text built from what was kept (or, where that conversion is not exact,
// fast_float's).

namespace {

// Every float, and every midpoint between two neighbouring floats, has at most 113
// significant decimal digits. Keeping 113 digits and standing in for all the
// dropped ones with one "sticky" digit (1 when any of them is not 0) puts the
// kept text on the same side of every midpoint as the whole text, so both round
// to the same float.
constexpr int kept_digits_max = 113;

// Far beyond any float exponent, yet its sum with a digit count of any
// conceivable input fits in 64 bits.
constexpr std::int64_t exponent_limit = 100'000'000'000'000'000;

// Decimal exponents past these give infinity or zero without converting:
// 0.1e40 = 1e39 is above the largest float, and 0.999...e-46 < 1e-46 is below half
// the smallest subnormal (2^-150, about 7.0e-46).
constexpr std::int64_t overflow_scale = 40;
constexpr std::int64_t underflow_scale = -46;

struct Significand {
    char digits[kept_digits_max];
    int count;
    bool sticky;         // a digit after the kept ones is not 0
    std::int64_t scale;  // value = 0.digits * 10^scale
};

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The character that cannot continue the number stays in the stream; at the end
// of input there is none, and ungetc does nothing.
void leave_unread(int c, std::FILE* in) { static_cast<void>(std::ungetc(c, in)); }

int skip_space(std::FILE* in) {
    int c = std::getc(in);
    while (is_space(c)) {
        c = std::getc(in);
    }
    return c;
}

void keep_digit(Significand& s, int c) {
    if (s.count < kept_digits_max) {
        s.digits[s.count++] = static_cast<char>(c);
    } else if (c != '0') {
        s.sticky = true;
    }
}

void add_integer_digit(Significand& s, int c) {
    if (s.count == 0 && c == '0') {
        return;
    }
    keep_digit(s, c);
    ++s.scale;
}

void add_fraction_digit(Significand& s, int c) {
    if (s.count == 0 && c == '0') {
        --s.scale;
        return;
    }
    keep_digit(s, c);
}

float signed_value(bool negative, float magnitude) { return negative ? -magnitude : magnitude; }

float to_float(bool negative, const Significand& s) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    if (s.count == 0) {
        return signed_value(negative, 0.0F);
    }
    if (s.scale >= overflow_scale) {
        return signed_value(negative, infinity);
    }
    if (s.scale <= underflow_scale) {
        return signed_value(negative, 0.0F);
    }

    // "-0." digits sticky "e" scale: 117 characters and an exponent of two digits.
    char text[kept_digits_max + 16];
    char* end = text;
    if (negative) {
        *end++ = '-';
    }
    *end++ = '0';
    *end++ = '.';
    for (int i = 0; i < s.count; ++i) {
        *end++ = s.digits[i];
    }
    if (s.sticky) {
        *end++ = '1';
    }
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, s.scale).ptr;

    float value = 0.0F;
    const auto result = exact::from_chars(text, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // The standard library leaves the value untouched in this case (fast_float,
        // by its version, gives infinity or zero with or without this error); the
        // scale tells which way it went out of range.
        return signed_value(negative, s.scale > 0 ? infinity : 0.0F);
    }
    return value;
}

}  // namespace

bool read_number(float& x, std::FILE* in) {
    static_cast<void>(std::fflush(stdout));  // a failed write is not reported

    int c = skip_space(in);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = skip_space(in);
    }

    Significand s{};
    bool any_digit = false;
    for (; is_digit(c); c = std::getc(in)) {
        any_digit = true;
        add_integer_digit(s, c);
    }
    if (c == '.') {
        for (c = std::getc(in); is_digit(c); c = std::getc(in)) {
            any_digit = true;
            add_fraction_digit(s, c);
        }
    }
    if (!any_digit) {
        leave_unread(c, in);
        return false;
    }

    if (c == 'e' || c == 'E') {
        c = std::getc(in);
        bool exponent_negative = false;
        if (c == '+' || c == '-') {
            exponent_negative = c == '-';
            c = std::getc(in);
        }
        if (!is_digit(c)) {
            leave_unread(c, in);
            return false;
        }
        std::int64_t exponent = 0;
        for (; is_digit(c); c = std::getc(in)) {
            if (exponent < exponent_limit) {
                exponent = exponent * 10 + (c - '0');
            }
        }
        s.scale += exponent_negative ? -exponent : exponent;
    }
    leave_unread(c, in);

    x = to_float(negative, s);
    return true;
}
