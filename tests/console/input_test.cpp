#include "console/console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
    {"-+2", false, untouched, "+2"},
    {"+-2", false, untouched, "-2"},
    {"--2", false, untouched, "-2"},
    {"- -2", false, untouched, "-2"},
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

std::string zeros(std::size_t n) { return {std::string(n, '0')}; }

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
        // Exponents with any number of leading zeros, and exponents that
        // overflow or underflow only with the digits before them.
        {"exponent_leading_zeros", join({"1e", zeros(22), "38"}), 1e38F},
        {"negative_exponent_leading_zeros", join({"1e-", zeros(5000), "45"}), 0x1p-149F},
        {"exponent_zeros_only", join({"2e", zeros(5000)}), 2.0F},
        {"digits_overflow_the_exponent", join({"4", zeros(30), "e8"}),
         std::numeric_limits<float>::infinity()},
        {"digits_just_below_overflow", join({"3", zeros(30), "e7"}), 3e37F},
        {"fraction_underflows_the_exponent", join({"0.", zeros(30), "1e-16"}), 0.0F},
        {"fraction_just_above_underflow", join({"0.", zeros(30), "1e-14"}), 1e-45F},
        {"zeros_before_the_first_kept_digit", join({"0.", zeros(100000), "1e100001"}), 1.0F},
        {"zeros_on_both_sides_of_the_point", join({zeros(100000), ".", zeros(99999), "5e100000"}),
         5.0F},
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

// The exact decimal digits of m * 2^e, and the power of ten they are scaled by,
// by integer arithmetic alone: m * 2^e, or m * 5^-e scaled by 10^e.
struct Decimal {
    std::string digits;
    int exponent;  // value = digits * 10^exponent
};

Decimal exact_decimal(std::uint64_t m, int e) {
    std::vector<std::uint32_t> limbs;  // base 10^9, least significant first
    for (; m != 0; m /= 1'000'000'000) {
        limbs.push_back(static_cast<std::uint32_t>(m % 1'000'000'000));
    }
    const std::uint32_t factor = e >= 0 ? 2 : 5;
    for (int i = 0; i < (e >= 0 ? e : -e); ++i) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t product = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(product % 1'000'000'000);
            carry = product / 1'000'000'000;
        }
        if (carry != 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry));
        }
    }
    std::string digits = limbs.empty() ? "0" : std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(limbs[i]);
        digits += std::string(9 - part.size(), '0') + part;
    }
    // Without trailing zeros, so that the last digit is never 0.
    int exponent = e >= 0 ? 0 : e;
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return {digits, exponent};
}

// A positive float's bits as m * 2^e; 0x7F800000 stands for 2^128, the float
// that would follow the largest one were the exponent unbounded.
void significand_and_exponent(std::uint32_t bits, std::uint64_t& m, int& e) {
    const std::uint32_t biased = bits >> 23;
    m = bits & 0x7FFFFFU;
    e = biased == 0 ? -149 : static_cast<int>(biased) - 150;
    if (biased != 0) {
        m |= 0x800000U;
    }
}

// The exact midpoint between the float of these bits and the next one above.
Decimal midpoint_above(std::uint32_t low_bits) {
    std::uint64_t ma = 0;
    std::uint64_t mb = 0;
    int ea = 0;
    int eb = 0;
    significand_and_exponent(low_bits, ma, ea);
    significand_and_exponent(low_bits + 1, mb, eb);
    // Both on the scale of the smaller exponent; their sum is twice the midpoint.
    const int e = std::min(ea, eb);
    return exact_decimal((ma << (ea - e)) + (mb << (eb - e)), e - 1);
}

std::string text_of(bool negative, const std::string& digits, int exponent) {
    return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

struct TieCase {
    std::string text;
    float x;
};

// For neighbouring floats a < b: their exact midpoint goes to the one whose last
// significand bit is 0; the midpoint and a 1 far beyond its last digit goes to b;
// the midpoint with its last digit lowered and a long run of 9s after goes to a.
void add_tie_cases(std::vector<TieCase>& cases, std::uint32_t low_bits, bool negative) {
    const Decimal mid = midpoint_above(low_bits);
    const auto signed_float = [negative](std::uint32_t b) {
        const float f = b == 0x7F800000U ? infinity : std::bit_cast<float>(b);
        return negative ? -f : f;
    };
    const float a = signed_float(low_bits);
    const float b = signed_float(low_bits + 1);
    constexpr int run = 60;
    std::string lowered = mid.digits;
    --lowered.back();
    cases.push_back({text_of(negative, mid.digits, mid.exponent), low_bits % 2 == 0 ? a : b});
    cases.push_back({text_of(negative, mid.digits + zeros(run) + "1", mid.exponent - run - 1), b});
    cases.push_back({text_of(negative, lowered + std::string(run, '9'), mid.exponent - run), a});
}

// Ties decide the rounding only when the reader keeps every digit that matters:
// up to 113 significant digits, for midpoints in the smallest normal binade.
TEST(read_number, rounds_every_kind_of_midpoint_to_the_right_neighbour) {
    struct Range {
        const char* name;
        std::uint32_t first;  // low bits of the first pair
        std::uint32_t last;   // low bits of the last pair
    };
    const Range ranges[] = {
        {"subnormals, from 0", 0x00000000, 0x007FFFFE},
        {"the last subnormal and the smallest normal", 0x007FFFFF, 0x007FFFFF},
        {"the smallest normal binade", 0x00800000, 0x00FFFFFF},
        {"the second smallest normal binade", 0x01000000, 0x017FFFFF},
        {"around 1", 0x3F7FFF00, 0x3F8000FF},
        {"the largest normal binade, up to infinity", 0x7F000000, 0x7F7FFFFF},
    };
    std::mt19937 random(20261222);
    std::vector<TieCase> cases;
    std::size_t longest = 0;
    for (const Range& range : ranges) {
        std::vector<std::uint32_t> lows;
        for (std::uint32_t i = 0; i < 64 && range.first + i <= range.last; ++i) {
            lows.push_back(range.first + i);
            lows.push_back(range.last - i);
        }
        std::uniform_int_distribution<std::uint32_t> inside(range.first, range.last);
        for (int i = 0; i < 256; ++i) {
            lows.push_back(inside(random));
        }
        for (std::size_t i = 0; i < lows.size(); ++i) {
            add_tie_cases(cases, lows[i], i % 2 == 1);
            longest = std::max(longest, midpoint_above(lows[i]).digits.size());
        }
    }
    EXPECT_EQ(longest, 113U);  // the worst case is among them
    std::size_t wrong = 0;
    for (const TieCase& c : cases) {
        const Read r = read_from(c.text);
        if ((!r.ok || bits(r.x) != bits(c.x)) && ++wrong <= 5) {
            ADD_FAILURE() << c.text << " read as " << r.x << ", not " << c.x;
        }
    }
    EXPECT_EQ(wrong, 0U) << "of " << cases.size();
}

}  // namespace
