#include "console/console.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

std::string formatted(float y) {
    char text[number_text_size];
    return {text, format_number(y, text)};
}

struct FormatCase {
    float y;
    const char* text;
};

constexpr float infinity = std::numeric_limits<float>::infinity();

// What "%g" writes: the values the program prints, the switch between fixed and
// exponent notation on both sides, rounding that carries into a new digit, and
// values it never prints but must not garble.
constexpr FormatCase format_cases[] = {
    {3.2473909854888916015625F, "3.24739"},
    {-12282.5595703125F, "-12282.6"},
    {-5011.1142578125F, "-5011.11"},
    {-7.9831752777099609375F, "-7.98318"},
    {2.2915027141571044921875F, "2.2915"},
    {2.5595676898956298828125F, "2.55957"},
    {1.25F, "1.25"},
    {-0.69748580455780029296875F, "-0.697486"},
    {5.9455766e-7F, "5.94558e-07"},
    {-9.8870646e-7F, "-9.88706e-07"},
    {0.0001F, "0.0001"},
    {0.00001F, "1e-05"},
    {0.000099999F, "9.9999e-05"},
    {100000.0F, "100000"},
    {999999.0F, "999999"},
    {999999.5F, "1e+06"},
    {1000000.0F, "1e+06"},
    {9.999995F, "10"},
    {0.0F, "0"},
    {-0.0F, "-0"},
    {3.4028235e38F, "3.40282e+38"},
    {1e-45F, "1.4013e-45"},
    {infinity, "inf"},
    {-infinity, "-inf"},
};

TEST(format_number, writes_percent_g_with_six_digits) {
    for (const FormatCase& c : format_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatted(c.y), c.text);
    }
}

}  // namespace
