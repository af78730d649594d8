// Feeds arbitrary bytes to read_number and checks it against a reference that
// scans the same grammar directly and converts the whole accepted text with
// strtof, which is correctly rounded for any length in glibc.

#include "console/console.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Reference {
    bool ok;
    float x;
    std::size_t consumed;  // bytes read, not counting the one left unread
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// On failure the result carries the x passed in, because read_number must then leave its argument
// alone. The consumed count still includes what was scanned before the failure.
Reference reference(const std::string& in, float x) {
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < in.size() && is_space(in[i])) {
            ++i;
        }
    };
    std::string text;
    skip_space();
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
        text += in[i++];
        // Space after the sign is skipped but not copied, since strtof would stop at it: "- 5" is
        // converted as "-5".
        skip_space();
    }
    bool any_digit = false;
    for (; i < in.size() && is_digit(in[i]); ++i) {
        text += in[i];
        any_digit = true;
    }
    if (i < in.size() && in[i] == '.') {
        text += in[i++];
        for (; i < in.size() && is_digit(in[i]); ++i) {
            text += in[i];
            any_digit = true;
        }
    }
    // A sign or a point alone is no number: "+." fails with 2 bytes consumed.
    if (!any_digit) {
        return {false, x, i};
    }
    if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
        text += in[i++];
        if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
            text += in[i++];
        }
        // Once the "e" is read there is no going back: "1e+x" fails with 3 bytes consumed and the
        // "x" unread, although "1" alone would be a number.
        if (i == in.size() || !is_digit(in[i])) {
            return {false, x, i};
        }
        for (; i < in.size() && is_digit(in[i]); ++i) {
            text += in[i];
        }
    }
    return {true, std::strtof(text.c_str(), nullptr), i};
}

struct CloseFile {
    void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // fmemopen takes a writable buffer, and data is const, so the stream reads from a copy.
    std::string input(reinterpret_cast<const char*>(data), size);
    const std::unique_ptr<std::FILE, CloseFile> in(fmemopen(input.data(), input.size(), "r"));
    if (in == nullptr) {
        return 0;  // fmemopen refuses an empty buffer
    }
    // Any start value that is easy to recognise will do; a failed read must return exactly these
    // bits.
    constexpr float untouched = 42.0F;
    float x = untouched;
    const bool ok = read_number(x, in.get());
    // A character put back with ungetc is not counted, so the position matches the index where the
    // reference stopped.
    const long consumed = std::ftell(in.get());

    const Reference expected = reference(input, untouched);
    // Comparing bits rather than values tells -0 from +0, so "-0" must keep its sign.
    if (ok != expected.ok ||
        std::bit_cast<std::uint32_t>(x) != std::bit_cast<std::uint32_t>(expected.x) ||
        consumed != static_cast<long>(expected.consumed)) {
        static_cast<void>(std::fprintf(
            stderr, "read_number: ok %d x %a consumed %ld; reference: ok %d x %a consumed %zu\n",
            static_cast<int>(ok), static_cast<double>(x), consumed, static_cast<int>(expected.ok),
            static_cast<double>(expected.x), expected.consumed));
        std::abort();
    }
    return 0;
}
