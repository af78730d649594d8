#include "evaluation/evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct DomainCase {
    const char* name;
    float x;
    bool admitted;
};

constexpr float infinity = std::numeric_limits<float>::infinity();

// The neighbours of both bounds, and values no typed text can be admitted as.
constexpr DomainCase domain_cases[] = {
    {"float_below_0_8", 0.7999999523162841796875F, false},
    {"float_nearest_0_8", 0.800000011920928955078125F, true},
    {"typed_0_7999999", 0.799999892711639404296875F, false},
    {"one", 1.0F, true},
    {"four_and_a_half", 4.5F, true},
    {"float_above_4_5", 4.500000476837158203125F, false},
    {"five", 5.0F, false},
    {"zero", 0.0F, false},
    {"negative_zero", -0.0F, false},
    {"minus_one", -1.0F, false},
    {"plus_infinity", infinity, false},
    {"minus_infinity", -infinity, false},
    {"not_a_number", std::numeric_limits<float>::quiet_NaN(), false},
    {"negative_not_a_number", -std::numeric_limits<float>::quiet_NaN(), false},
};

TEST(in_domain, admits_exactly_the_interval) {
    for (const DomainCase& c : domain_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_domain(c.x), c.admitted);
    }
}

struct WorkedValue {
    float x;
    float y;
};

// x as the console stores it, y exactly as returned.
constexpr WorkedValue worked_values[] = {
    {0.800000011920928955078125F, -12282.5595703125F},
    {0.80000007152557373046875F, -5011.1142578125F},
    {0.810000002384185791015625F, -7.9831752777099609375F},
    {1.0F, 2.2915027141571044921875F},
    {2.0F, 3.2473909854888916015625F},
    {3.0F, 2.5595676898956298828125F},
    {4.0F, 1.25F},
    {4.5F, -0.69748580455780029296875F},
};

TEST(compute_y, gives_the_worked_values_exactly) {
    for (const WorkedValue& w : worked_values) {
        SCOPED_TRACE(testing::Message() << "x = " << w.x);
        EXPECT_EQ(compute_y(w.x), w.y);
    }
}

// Near the two zeros of y only a few significant digits of the result are known
// by hand; the sign and magnitude are what the printed text depends on.
TEST(compute_y, changes_sign_at_both_roots) {
    EXPECT_NEAR(compute_y(0.861844539642333984375F), 5.9455766e-7F, 1e-13F);
    EXPECT_NEAR(compute_y(4.438155651092529296875F), -9.8870646e-7F, 1e-13F);
}

}  // namespace
