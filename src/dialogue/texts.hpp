#pragma once

#include <string_view>

// The program's texts, in code page 866, written byte for byte.

// "\nВведите х:         ( x > 0.8  И  x <= 4.5) -> " (the first х is Cyrillic)
inline constexpr std::string_view PROMPT_TEXT =
    "\n\x82\xA2\xA5\xA4\xA8\xE2\xA5 \xE5:         ( x > 0.8  \x88  x <= 4.5) -> ";

// " y = "
inline constexpr std::string_view RESULT_LABEL = " y = ";

// "\n Неверный ввод"
inline constexpr std::string_view INVALID_TEXT =
    "\n \x8D\xA5\xA2\xA5\xE0\xAD\xEB\xA9 \xA2\xA2\xAE\xA4";

// "  для выхода - жми клавишу \n"
inline constexpr std::string_view EXIT_HINT_TEXT =
    "  \xA4\xAB\xEF \xA2\xEB\xE5\xAE\xA4\xA0 - \xA6\xAC\xA8 \xAA\xAB\xA0\xA2\xA8\xE8\xE3 \n";

static_assert(PROMPT_TEXT.size() == 47);
static_assert(RESULT_LABEL.size() == 5);
static_assert(INVALID_TEXT.size() == 15);
static_assert(EXIT_HINT_TEXT.size() == 28);
