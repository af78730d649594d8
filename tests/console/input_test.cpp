#include "console/console.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>

namespace {

// A stand-in for x that no case expects, to show a failed read leaves x alone.
constexpr float untouched = 42.0F;

struct Read {
    bool ok;
    float x;
    std::string unread;
};

// A file of a random name of its own: the tests run in parallel, and some C
// runtimes' tmpfile gives two processes the same name.
std::filesystem::path new_file_path() {
    std::random_device random;
    std::string name = "ycalc-input-";
    for (int i = 0; i < 4; ++i) {
        name += std::to_string(random());
    }
    return std::filesystem::temp_directory_path() / name;
}

Read read_from(const std::string& text) {
    const std::filesystem::path path = new_file_path();
    std::FILE* in = std::fopen(path.string().c_str(), "w+b");
    if (in == nullptr) {
        ADD_FAILURE() << "cannot create " << path;
        return {false, untouched, {}};
    }
    std::fwrite(text.data(), 1, text.size(), in);
    std::rewind(in);
    Read r{false, untouched, {}};
    r.ok = read_number(r.x, in);
    for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
        r.unread.push_back(static_cast<char>(c));
    }
    std::fclose(in);
    std::filesystem::remove(path);
    return r;
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

struct ReadCase {
    const char* text;
    bool ok;
    float x;
    const char* unread;
};

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float smallest_subnormal = 0x1p-149F;
constexpr float largest = std::numeric_limits<float>::max();

constexpr ReadCase read_cases[] = {
    // The grammar: white space, sign, digits, point, exponent.
    {"2\n", true, 2.0F, "\n"},
    {"  2", true, 2.0F, ""},
    {"\n\n2\n", true, 2.0F, "\n"},
    {"\t\r\v\f2 ", true, 2.0F, " "},
    {"2abc", true, 2.0F, "abc"},
    {"1,5", true, 1.0F, ",5"},
    {".5", true, 0.5F, ""},
    {"5.", true, 5.0F, ""},
    {"5.x", true, 5.0F, "x"},
    {"+ 2", true, 2.0F, ""},
    {"- 2", true, -2.0F, ""},
    {"-\n\n2", true, -2.0F, ""},
    {"2e1", true, 20.0F, ""},
    {"2E-1x", true, 0.2F, "x"},
    {"2e+1", true, 20.0F, ""},
    {"0x10", true, 0.0F, "x10"},
    {"007", true, 7.0F, ""},
    {"-0", true, -0.0F, ""},
    {"0.000", true, 0.0F, ""},
    // Failures leave x as it was, and the character that failed unread.
    {"", false, untouched, ""},
    {"   \n", false, untouched, ""},
    {"abc", false, untouched, "abc"},
    {"-abc", false, untouched, "abc"},
    {"+", false, untouched, ""},
    {".", false, untouched, ""},
    {"-.x", false, untouched, "x"},
    {".e1", false, untouched, "e1"},
    {"2e", false, untouched, ""},
    {"2e+", false, untouched, ""},
    {"2ex", false, untouched, "x"},
    {"2e+x", false, untouched, "x"},
    {"inf", false, untouched, "inf"},
    {"nan", false, untouched, "nan"},
    // The bounds of the interval as typed.
    {"0.8", true, 0.800000011920928955078125F, ""},
    {"0.7999999", true, 0.799999892711639404296875F, ""},
    {"4.5000001", true, 4.5F, ""},
    {"4.5000003", true, 4.500000476837158203125F, ""},
    // Halfway between 0.7999999523162841796875 and 0.800000011920928955078125:
    // exactly there ties to the even one below; a trace above goes up. Rounding
    // through double would take the last text to the midpoint and then down.
    {"0.7999999821186065673828125", true, 0.7999999523162841796875F, ""},
    {"0.79999998211860656738281250001", true, 0.800000011920928955078125F, ""},
    {"0.79999998211860656738281249999", true, 0.7999999523162841796875F, ""},
    // Halfway between 1 and the float above: ties to even (1), above goes up.
    {"1.000000059604644775390625", true, 1.0F, ""},
    {"1.0000000596046447753906250000000001", true, 1.00000011920928955078125F, ""},
    {"1.000000178813934326171875", true, 1.0000002384185791015625F, ""},
    // Overflow and underflow.
    {"1e39", true, infinity, ""},
    {"-1e39", true, -infinity, ""},
    {"1e-50", true, 0.0F, ""},
    {"-1e-50", true, -0.0F, ""},
    {"3.4028234663852886e38", true, largest, ""},
    {"340282356779733661637539395458142568447", true, largest, ""},
    {"340282356779733661637539395458142568448", true, infinity, ""},
    {"1e-45", true, smallest_subnormal, ""},
    {"7."
     "006492321624085354618647916449580656401309709382578858785341419448955413429303007433190941810"
     "60791015625e-46",
     true, 0.0F, ""},
    {"7."
     "006492321624085354618647916449580656401309709382578858785341419448955413429303007433190941810"
     "607910156251e-46",
     true, smallest_subnormal, ""},
    {"-7.1e-46", true, -smallest_subnormal, ""},
    {"1e99999999999999999999999999999", true, infinity, ""},
    {"1e-99999999999999999999999999999", true, 0.0F, ""},
    {"0e99999999999999999999999999999", true, 0.0F, ""},
};

TEST(read_number, follows_the_grammar_and_rounds_to_nearest_even) {
    for (const ReadCase& c : read_cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        const Read r = read_from(c.text);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(bits(r.x), bits(c.x)) << r.x;
        EXPECT_EQ(r.unread, c.unread);
    }
}

std::string zeros(std::size_t n) { return std::string(n, '0'); }

// Appends in place: GCC 12 warns falsely about "literal" + std::string.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view p : parts) {
        text += p;
    }
    return text;
}

struct LongCase {
    const char* name;
    std::string text;
    float x;
};

TEST(read_number, keeps_long_inputs_exact) {
    const LongCase cases[] = {
        {"leading_zeros", join({zeros(5000), "2"}), 2.0F},
        {"leading_fraction_zeros", join({"0.", zeros(5000), "8e5001"}), 8.0F},
        {"trailing_zeros", join({"2", zeros(5000), "e-5000"}), 2.0F},
        {"trailing_fraction_zeros", join({"2.", zeros(100000)}), 2.0F},
        {"midpoint_then_zeros", join({"0.7999999821186065673828125", zeros(5000)}),
         0.7999999523162841796875F},
        {"midpoint_then_a_far_one", join({"0.7999999821186065673828125", zeros(5000), "1"}),
         0.800000011920928955078125F},
        {"many_digits_overflow", join({"1", zeros(39)}), std::numeric_limits<float>::infinity()},
        {"exponent_cancels_digits", join({"1", zeros(100000), "e-100000"}), 1.0F},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_from(join({c.text, " rest"}));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(bits(r.x), bits(c.x)) << r.x;
        EXPECT_EQ(r.unread, " rest");
    }
}

// glibc's strtof is correctly rounded for any length, so it can judge texts
// whose digits run far past the 113 the reader keeps, near midpoints and
// far from them.
TEST(read_number, agrees_with_strtof_on_random_long_texts) {
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> length(1, 300);
    std::uniform_int_distribution<int> exponent(-60, 45);
    for (int i = 0; i < 2000; ++i) {
        std::string text = i % 2 == 0 ? "-" : "";
        const int integer_digits = length(random) % 50;
        for (int d = 0; d < integer_digits; ++d) {
            text += static_cast<char>('0' + digit(random));
        }
        text += '.';
        const int fraction_digits = length(random);
        for (int d = 0; d < fraction_digits; ++d) {
            text += static_cast<char>('0' + digit(random));
        }
        // Half of the texts end in a long run of 9s or 0s: just below or at a
        // value with few digits, where truncation errors would show.
        if (i % 4 == 1) {
            text += std::string(200, '9');
        } else if (i % 4 == 3) {
            text += '5';
            text += zeros(200);
        }
        text += 'e';
        text += std::to_string(exponent(random) - integer_digits);
        SCOPED_TRACE(text);
        const Read r = read_from(text);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(bits(r.x), bits(std::strtof(text.c_str(), nullptr)));
    }
}

}  // namespace
