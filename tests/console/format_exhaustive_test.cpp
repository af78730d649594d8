#include "support/admitted_floats.hpp"
#include "console/console.hpp"
#include "evaluation/evaluation.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace {

// Every y the dialogue can print, as format_number writes it and as the C++
// library's to_chars writes it with six significant digits: a formatter of its
// own (shortest-form tables, no printf), which the standard defines as "%.6g"
// in the "C" locale.
TEST(format_number, writes_every_answer_as_an_independent_formatter_does) {
    std::uint64_t mismatches = 0;
    for_each_admitted_x([&](float x) {
        const float y = compute_y(x);
        char text[number_text_size];
        const std::string_view written(text, format_number(y, text));
        char expected[number_text_size];
        const auto result = std::to_chars(expected, expected + sizeof expected,
                                          static_cast<double>(y), std::chars_format::general, 6);
        if (result.ec != std::errc{}) {
            ADD_FAILURE() << "to_chars failed for " << y;
            return false;
        }
        if (written != std::string_view(expected, result.ptr) && ++mismatches <= 5) {
            ADD_FAILURE() << "x " << x << ": wrote " << written << ", expected "
                          << std::string_view(expected, result.ptr);
        }
        return true;
    });
    EXPECT_EQ(mismatches, 0U);
}

}  // namespace
