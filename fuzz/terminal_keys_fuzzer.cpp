// Feeds arbitrary bytes, with pauses between them, to the terminal key decoder
// and checks what the key wait relies on: every result is a code the wait can
// return or "keep waiting", every byte belongs to exactly one key press (a
// result, or a sequence passed over), a pause always ends a key press, and a
// character broken off by a byte that cannot continue it takes nothing from the
// key presses that follow.

#include "console/terminal_keys.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The codes of the key presses that end, in order; ignored ones as key_ignored.
struct Decoding {
    std::vector<int> codes;
    TerminalDecoder decoder{};
    std::size_t bytes_in_press = 0;  // fed into the key press under way

    void take(const TerminalEvent& event) {
        if (event.under_way) {
            check(!decoder_idle(decoder));
            return;
        }
        check(decoder_idle(decoder));
        // The key press had bytes of its own, not counting one that it left.
        check(bytes_in_press > (event.byte_left ? 1U : 0U));
        bytes_in_press = event.byte_left ? 1 : 0;
        int pending = -1;
        const int code = press_code(event.press, pending);
        check(code == key_ignored || (code >= -128 && code <= 127));
        check(pending == -1 || (code == 0 && pending >= 1 && pending <= 255));
        codes.push_back(code);
    }

    void feed(std::uint8_t byte) {
        ++bytes_in_press;
        const TerminalEvent event = decode_byte(decoder, byte);
        take(event);
        if (event.byte_left) {
            const TerminalEvent again = decode_byte(decoder, byte);
            check(!again.byte_left);  // an idle decoder takes any byte
            take(again);
        }
    }

    void pause() {
        if (!decoder_idle(decoder)) {
            take(decode_pause(decoder));
            check(decoder_idle(decoder));
        }
    }
};

// Each input byte pair is a byte the terminal sends and, in the low bit of the
// second, whether the sender pauses after it. The input ends with a pause.
Decoding decode(const std::uint8_t* data, std::size_t size) {
    Decoding d;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        d.feed(data[i]);
        if ((data[i + 1] & 1U) != 0) {
            d.pause();
        }
    }
    d.pause();
    check(d.bytes_in_press == 0);
    return d;
}

bool utf8_lead(std::uint8_t byte) { return byte >= 0xC2 && byte <= 0xF4; }
bool continuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
