#include "console/console.hpp"
#include "evaluation/evaluation.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace {

// Positive floats are ordered as their bit patterns.
constexpr std::uint32_t first_admitted = 0x3F4CCCCD;  // 0.800000011920928955078125
constexpr std::uint32_t last_admitted = 0x40900000;   // 4.5

// Every y the dialogue can print, as format_number writes it and as the C++
// library's to_chars writes it with six significant digits: a formatter of its
// own (shortest-form tables, no printf), which the standard defines as "%.6g"
// in the "C" locale.
TEST(format_number, writes_every_answer_as_an_independent_formatter_does) {
    std::uint64_t admitted = 0;
    std::uint64_t mismatches = 0;
    for (std::uint32_t bits = first_admitted; bits <= last_admitted; ++bits) {
        const auto x = std::bit_cast<float>(bits);
        ASSERT_TRUE(in_domain(x));
        ++admitted;
        const float y = compute_y(x);
        char text[number_text_size];
        const std::string_view written(text, format_number(y, text));
        char expected[number_text_size];
        const auto result = std::to_chars(expected, expected + sizeof expected,
                                          static_cast<double>(y), std::chars_format::general, 6);
        ASSERT_EQ(result.ec, std::errc{});
        if (written != std::string_view(expected, result.ptr) && ++mismatches <= 5) {
            ADD_FAILURE() << "x bits " << std::hex << bits << ": wrote " << written << ", expected "
                          << std::string_view(expected, result.ptr);
        }
    }
    EXPECT_EQ(admitted, 21'181'236U);
    EXPECT_EQ(mismatches, 0U);
}

}  // namespace
