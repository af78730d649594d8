#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

// What the key wait writes to the terminal, as kitty's and xterm's documents
// give the sequences. While the terminal is raw it requests the key forms that
// tell every key apart: kitty's progressive enhancement flag 1 pushed
// (CSI > 1 u), xterm's modifyOtherKeys level 2 (CSI > 4 ; 2 m) and the
// application keypad (ESC =). As it restores the mode it resets them, with the
// cursor saved before and restored after (ESC 7, ESC 8): kitty's flags popped
// (CSI < u), modifyOtherKeys back to the terminal's own (CSI > 4 m), the
// numeric keypad (ESC >).
inline constexpr std::string_view kitty_push = "\x1b[>1u";
inline constexpr std::string_view kitty_pop = "\x1b[<u";
inline constexpr std::string_view other_keys_on = "\x1b[>4;2m";
inline constexpr std::string_view other_keys_off = "\x1b[>4m";
inline constexpr std::string_view application_keypad = "\x1b=";
inline constexpr std::string_view numeric_keypad = "\x1b>";
inline constexpr std::string_view key_forms_requested = "\x1b[>1u\x1b[>4;2m\x1b=";
inline constexpr std::string_view key_forms_reset = "\0337\x1b[<u\x1b[>4m\x1b>\0338";

// The key forms requested and reset, times times.
inline std::string key_forms(int times) {
    std::string written;
    for (int i = 0; i < times; ++i) {
        written += key_forms_requested;
        written += key_forms_reset;
    }
    return written;
}

// How many times text occurs in written.
inline int occurrences(std::string_view written, std::string_view text) {
    int count = 0;
    for (auto at = written.find(text); at != std::string_view::npos;
         at = written.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// Whether every key form requested in written is reset there as often.
inline testing::AssertionResult forms_balanced(std::string_view written) {
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {kitty_push, kitty_pop},
        {other_keys_on, other_keys_off},
        {application_keypad, numeric_keypad}};
    for (const auto& [request, reset] : pairs) {
        if (occurrences(written, request) != occurrences(written, reset)) {
            return testing::AssertionFailure()
                   << occurrences(written, request) << " requests but "
                   << occurrences(written, reset) << " resets of one key form in "
                   << testing::PrintToString(std::string(written));
        }
    }
    return testing::AssertionSuccess();
}
