/*
 * Builds the exact bytes expected on output for each input line, so that a test can compare whole
 * strings. Hexadecimal pairs become the fixed texts once, at start-up. An accepted number is
 * framed by prompt, label and hint; a refused one gives the same invalid answer whatever was
 * typed.
 */
#pragma once

// What the program writes for each typed line, built from the documented bytes of
// its texts rather than from the program's own constants.

#include <string>
#include <string_view>
#include <vector>

// Bytes written as the hexadecimal pairs they are documented as.
inline std::string bytes(std::string_view hex) {
    std::string text;
    // A step of 3 passes a pair and its separator: "0A 82" is read at 0 and 3, and an empty string
    // gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
        text.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return text;
}

// The first literal ends in a space; without it the pairs after the join would be read out of
// step.
inline const std::string prompt = bytes(
    "0A 82 A2 A5 A4 A8 E2 A5 20 E5 3A 20 20 20 20 20 20 20 20 20 28 20 78 20 3E 20 30 2E 38 20 "
    "20 88 20 20 78 20 3C 3D 20 34 2E 35 29 20 2D 3E 20");
inline const std::string label = bytes("20 79 20 3D 20");
inline const std::string invalid = bytes("0A 20 8D A5 A2 A5 E0 AD EB A9 20 A2 A2 AE A4");
inline const std::string hint =
    bytes("20 20 A4 AB EF 20 A2 EB E5 AE A4 A0 20 2D 20 A6 AC A8 20 AA AB A0 A2 A8 E8 E3 20 0A");

inline std::string answer(std::string_view number) {
    return prompt + label + std::string(number) + hint;
}

// Stays below the three texts it joins, which must be initialised first.
inline const std::string invalid_answer = prompt + invalid + hint;

struct DialogueCase {
    const char* input;
    std::string output;
};

inline std::vector<DialogueCase> dialogue_cases() {
    // The long inputs probe rounding to float: 0.7999999821186065673828125 is halfway between two
    // floats and goes to the lower, even one, below the limit; the slightly larger one rounds up
    // to 0.8.
    return {
        {"2\n", answer("3.24739")},
        {"4\n", answer("1.25")},
        {"1\n", answer("2.2915")},
        {"3", answer("2.55957")},
        {"0.8\n", answer("-12282.6")},
        {"0.8000001\n", answer("-5011.11")},
        {"0.81\n", answer("-7.98318")},
        {"0.7999999\n", invalid_answer},
        {"0.79999998211860656738281250001\n", answer("-12282.6")},
        {"0.7999999821186065673828125\n", invalid_answer},
        {"4.5\n", answer("-0.697486")},
        {"4.5000001\n", answer("-0.697486")},
        {"4.5000003\n", invalid_answer},
        {"5\n", invalid_answer},
        {"0\n", invalid_answer},
        {"-1\n", invalid_answer},
        {"1e39\n", invalid_answer},
        {"-1e39\n", invalid_answer},
        {"1e-50\n", invalid_answer},
        {"0.86184454\n", answer("5.94558e-07")},
        {"4.4381557\n", answer("-9.88706e-07")},
        {"1,5\n", answer("2.2915")},
        {"  \n\n 2abc\n", answer("3.24739")},
        {"abc\n", invalid_answer},
        {"-x\n", invalid_answer},
        {"2e\n", invalid_answer},
        {"", invalid_answer},
    };
}
