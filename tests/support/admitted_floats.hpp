#pragma once

#include <bit>
#include <cstdint>

// Every float in 0.8 < x <= 4.5, the interval the dialogue admits: positive
// floats are ordered as their bit patterns, so they run from the float just
// above 0.8 to 4.5.
inline constexpr std::uint32_t first_admitted = 0x3F4CCCCD;  // 0.800000011920928955078125
inline constexpr std::uint32_t last_admitted = 0x40900000;   // 4.5

inline constexpr float float_of(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Calls visit(x) for each admitted x in order, until it returns false.
template <typename Visit>
void for_each_admitted_x(Visit visit) {
    for (std::uint32_t bits = first_admitted; bits <= last_admitted; ++bits) {
        if (!visit(float_of(bits))) {
            return;
        }
    }
}
