#include "support/admitted_floats.hpp"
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

TEST(compute_y, matches_extended_precision_for_every_admitted_x) {
    // The interval's ends: the floats just outside it are not admitted.
    ASSERT_FALSE(in_domain(float_of(first_admitted - 1)));
    ASSERT_FALSE(in_domain(float_of(last_admitted + 1)));

    std::uint64_t mismatches = 0;
    for_each_admitted_x([&](float x) {
        if (!in_domain(x)) {
            ADD_FAILURE() << "rejected inside the interval: " << x;
            return false;
        }
        const float y = compute_y(x);
        const float expected = extended_y(x);
        if (std::bit_cast<std::uint32_t>(y) != std::bit_cast<std::uint32_t>(expected) &&
            ++mismatches <= 5) {
            ADD_FAILURE() << "x bits " << std::hex << std::bit_cast<std::uint32_t>(x) << ": y " << y
                          << ", extended " << expected;
        }
        return true;
    });
    EXPECT_EQ(mismatches, 0U);
}

}  // namespace
