#include "console/key_table.hpp"
#include "console/posix/terminal_characters.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// RFC 3629's table of well-formed UTF-8: each lead byte's second byte range.
struct Lead {
    unsigned char first;
    unsigned char last;
    int continuation;
    unsigned char low;
    unsigned char high;
};
constexpr Lead well_formed[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// Every byte as a lead, and for each lead its second byte at both ends of its
// range and one step outside each; later bytes take 80 to BF.
TEST(terminal_characters, follows_the_well_formed_utf8_table) {
    for (int byte = 0; byte <= 0xFF; ++byte) {
        const auto lead = static_cast<unsigned char>(byte);
        int continuation = 0;
        for (const Lead& l : well_formed) {
            if (lead >= l.first && lead <= l.last) {
                continuation = l.continuation;
            }
        }
        EXPECT_EQ(utf8_continuation_bytes(lead), continuation) << "lead " << byte;
    }
    for (const Lead& l : well_formed) {
        for (const unsigned char lead : {l.first, l.last}) {
            SCOPED_TRACE(testing::Message() << "lead " << static_cast<int>(lead));
            EXPECT_FALSE(utf8_continues(lead, true, static_cast<unsigned char>(l.low - 1)));
            EXPECT_TRUE(utf8_continues(lead, true, l.low));
            EXPECT_TRUE(utf8_continues(lead, true, l.high));
            EXPECT_FALSE(utf8_continues(lead, true, static_cast<unsigned char>(l.high + 1)));
            EXPECT_FALSE(utf8_continues(lead, false, 0x7F));
            EXPECT_TRUE(utf8_continues(lead, false, 0x80));
            EXPECT_TRUE(utf8_continues(lead, false, 0xBF));
            EXPECT_FALSE(utf8_continues(lead, false, 0xC0));
        }
    }
}

// The code points at the edges of what code page 866 holds, with their bytes in
// its published table.
TEST(terminal_characters, maps_the_edges_of_code_page_866) {
    struct Edge {
        char32_t code_point;
        unsigned char byte;
    };
    const Edge edges[] = {
        {U'\u007E', 0x7E}, {U'\u0080', '?'},  {U'\u00A0', 0xFF}, {U'\u00A4', 0xFD},
        {U'\u00B0', 0xF8}, {U'\u00B7', 0xFA}, {U'\u0400', '?'},  {U'\u0401', 0xF0},
        {U'\u0404', 0xF2}, {U'\u0407', 0xF4}, {U'\u040E', 0xF6}, {U'\u040F', '?'},
        {U'\u0410', 0x80}, {U'\u042F', 0x9F}, {U'\u0430', 0xA0}, {U'\u043F', 0xAF},
        {U'\u0440', 0xE0}, {U'\u044F', 0xEF}, {U'\u0450', '?'},  {U'\u0451', 0xF1},
        {U'\u045E', 0xF7}, {U'\u045F', '?'},  {U'\u2116', 0xFC}, {U'\u2219', 0xF9},
        {U'\u221A', 0xFB}, {U'\u2500', 0xC4}, {U'\u256C', 0xCE}, {U'\u2580', 0xDF},
        {U'\u2590', 0xDE}, {U'\u2591', 0xB0}, {U'\u2592', 0xB1}, {U'\u2593', 0xB2},
        {U'\u25A0', 0xFE}, {U'\u25A1', '?'},  {U'\uFFFD', '?'},  {U'\U0001F600', '?'},
    };
    for (const Edge& e : edges) {
        EXPECT_EQ(cp866_byte(e.code_point), e.byte)
            << "U+" << std::hex << static_cast<std::uint32_t>(e.code_point);
    }
}

// Shift on the first and last letter of each alphabet, and on what is no letter.
TEST(terminal_characters, gives_each_alphabets_capitals) {
    struct Case {
        char32_t small;
        char32_t capital;
    };
    const Case cases[] = {{U'a', U'A'},           {U'z', U'Z'},           {U'\u0430', U'\u0410'},
                          {U'\u044F', U'\u042F'}, {U'\u0451', U'\u0401'}, {U'\u0454', U'\u0404'},
                          {U'\u0457', U'\u0407'}, {U'\u045E', U'\u040E'}, {U'A', U'A'},
                          {U'\u0410', U'\u0410'}, {U'1', U'1'},           {U'`', U'`'},
                          {U'{', U'{'},           {U'\u042F', U'\u042F'}, {U'\u0460', U'\u0460'}};
    for (const Case& c : cases) {
        EXPECT_EQ(upper_case(c.small), c.capital)
            << "U+" << std::hex << static_cast<std::uint32_t>(c.small);
    }
    EXPECT_TRUE(is_latin_letter(U'a') && is_latin_letter(U'Z'));
    EXPECT_FALSE(is_latin_letter(U'@') || is_latin_letter(U'[') || is_latin_letter(U'`') ||
                 is_latin_letter(U'{'));
}

// What a key may carry: no control but Tab, CR and ESC, no surrogate, nothing
// in the private use area where kitty numbers its other keys.
TEST(terminal_characters, knows_what_a_key_may_carry) {
    struct Case {
        char32_t code;
        bool character;
    };
    const Case cases[] = {
        {0x00, false},   {0x08, false},  {0x09, true},    {0x0D, true},     {0x1B, true},
        {0x1F, false},   {0x20, true},   {0x7E, true},    {0x7F, false},    {0x9F, false},
        {0xA0, true},    {0xD7FF, true}, {0xD800, false}, {0xDFFF, false},  {0xE000, false},
        {0xF8FF, false}, {0xF900, true}, {0xFFFD, true},  {0x10FFFF, true}, {0x110000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_character(c.code), c.character)
            << "U+" << std::hex << static_cast<std::uint32_t>(c.code);
    }
}

}  // namespace
