#include "evaluation/evaluation.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// The same steps with the square roots, the quotient and the difference carried
// in extended precision and only 2*sqrt(a) narrowed to double.
float extended_y(float x) {
    const long double xl = x;
    const long double a = 9.0L - 2.0L * xl;
    const long double b = 5.0L * xl - 4.0L;
    const auto p = static_cast<double>(2.0L * std::sqrt(a));
    const long double q = 3.0L / std::sqrt(b);
    return static_cast<float>(p - q);
}

// Positive floats are ordered as their bit patterns.
constexpr std::uint32_t first_admitted = 0x3F4CCCCD;  // 0.800000011920928955078125
constexpr std::uint32_t last_admitted = 0x40900000;   // 4.5

TEST(compute_y, matches_extended_precision_for_every_admitted_x) {
    ASSERT_FALSE(in_domain(std::bit_cast<float>(first_admitted - 1)));
    ASSERT_FALSE(in_domain(std::bit_cast<float>(last_admitted + 1)));

    std::uint64_t admitted = 0;
    std::uint64_t mismatches = 0;
    for (std::uint32_t bits = first_admitted; bits <= last_admitted; ++bits) {
        const auto x = std::bit_cast<float>(bits);
        if (!in_domain(x)) {
            ADD_FAILURE() << "rejected inside the interval: " << bits;
            break;
        }
        ++admitted;
        const float y = compute_y(x);
        const float expected = extended_y(x);
        if (std::bit_cast<std::uint32_t>(y) != std::bit_cast<std::uint32_t>(expected) &&
            ++mismatches <= 5) {
            ADD_FAILURE() << "x bits " << std::hex << bits << ": y " << y << ", extended "
                          << expected;
        }
    }
    EXPECT_EQ(admitted, 21'181'236U);
    EXPECT_EQ(mismatches, 0U);
}

}  // namespace
