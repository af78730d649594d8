#include "evaluation/evaluation.hpp"

#include <cmath>

namespace {

// 0x3FE999999999999A, exactly 0.8000000000000000444089209850062616169452667236328125.
constexpr double lower_bound = 0.8;
constexpr float upper_bound = 4.5F;

}  // namespace

bool in_domain(float x) {
    // Widened exactly; NaN fails the first comparison.
    return static_cast<double>(x) > lower_bound && x <= upper_bound;
}

// For a float x, 2x and 5x need at most 27 significant bits, so a and b are exact
// in double and a fused multiply-add could not change them; p = 2*s1 is exact as
// well. The only roundings are the two square roots, the division, the
// subtraction and the final narrowing, each correctly rounded by IEEE 754 in any
// build. The x87 build carries q and r in extended precision and narrows p to
// double; for every admitted x that gives the same float, which the exhaustive
// test checks.
float compute_y(float x) {
    const double xd = x;
    const double a = 9.0 - 2.0 * xd;
    const double b = 5.0 * xd - 4.0;
    const double p = 2.0 * std::sqrt(a);
    const double q = 3.0 / std::sqrt(b);
    return static_cast<float>(p - q);
}
