// Feeds arbitrary bytes, with pauses between them, to the terminal key decoder
// and checks what the key wait relies on: every result is a code the wait can
// return or "keep waiting", a byte ends at most two key presses, a pause always
// ends the key press under way, and a character broken off by a byte that
// cannot continue it takes nothing from the key presses that follow. From a
// terminal that sends no UTF-8, a byte from 0x80 up typed between key presses
// that leads no UTF-8 character is a key press of its own at once, and a lead
// waits for nothing: the rest of its character must already be there.

#include "console/posix/terminal_keys.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool utf8_lead(std::uint8_t byte) { return byte >= 0xC2 && byte <= 0xF4; }

// What stands for a key press that does not end the wait: no code is this.
constexpr int no_code = -1000;

// The codes of the key presses that end, in order; ignored ones as no_code.
struct Decoding {
    std::vector<int> codes;
    TerminalDecoder decoder;

    // A byte or a pause ends the key presses under way only where the decoder
    // is idle afterwards, and a byte ends at most two: one that broke off a
    // character, and the one that byte begins and ends itself.
    void take(const Decoded& decoded, bool byte) {
        check(decoded.count >= 0 && decoded.count <= (byte ? 2 : 1));
        for (int i = 0; i < decoded.count; ++i) {
            const auto key = press_code(decoded.presses[i]);
            if (key) {
                check(key->code >= -128 && key->code <= 127);
                check(!key->second_half ||
                      (key->code == 0 && *key->second_half >= 1 && *key->second_half <= 255));
            }
            codes.push_back(key ? key->code : no_code);
        }
        if (!decoder_idle(decoder)) {
            // Still under way: what ended was only the character this byte broke.
            check(decoded.count <= 1);
        }
    }

    void feed(std::uint8_t byte, bool sends_utf8) {
        const bool idle = decoder_idle(decoder);
        const Decoded decoded = decode_byte(decoder, byte);
        if (!sends_utf8 && idle && byte >= 0x80) {
            if (utf8_lead(byte)) {
                check(decoded.count == 0 && decoder_wait(decoder).count() == 0);
            } else {
                check(decoded.count == 1 && decoder_idle(decoder));
                const auto key = press_code(decoded.presses[0]);
                check(key && key->code == character_code(byte));
            }
        }
        take(decoded, true);
    }

    void pause() {
        if (!decoder_idle(decoder)) {
            take(decode_pause(decoder), false);
            check(decoder_idle(decoder));
        }
    }
};

// Each input byte pair is a byte the terminal sends and, in the low bit of the
// second, whether the sender pauses after it. The input ends with a pause.
Decoding decode(const std::uint8_t* data, std::size_t size, bool sends_utf8 = true) {
    Decoding d{{}, new_decoder(sends_utf8)};
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        d.feed(data[i], sends_utf8);
        if ((data[i + 1] & 1U) != 0) {
            d.pause();
        }
    }
    d.pause();
    return d;
}

bool continuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static_cast<void>(decode(data, size, false));
    const Decoding whole = decode(data, size);
    // A lead byte, no pause, and a byte that cannot continue it: the lead's own
    // code, then what the rest gives alone.
    if (size >= 4 && utf8_lead(data[0]) && (data[1] & 1U) == 0 && !continuation(data[2])) {
        const Decoding rest = decode(data + 2, size - 2);
        check(!whole.codes.empty() && whole.codes[0] == character_code(data[0]));
        check(std::vector<int>(whole.codes.begin() + 1, whole.codes.end()) == rest.codes);
    }
    return 0;
}
