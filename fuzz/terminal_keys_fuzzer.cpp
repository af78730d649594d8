// Feeds arbitrary bytes, with pauses between them, to the terminal key decoder
// and checks what the key wait relies on: every result is a code the wait can
// return or "keep waiting", a finished key press leaves the decoder as new (so
// no byte of it is left for later), and a pause always ends a key press.

#include "console/terminal_keys.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

bool at_start(const TerminalDecoder& d) {
    return d.state == TerminalDecoder::State::start && !d.alt;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void take(const TerminalDecoder& d, const TerminalEvent& event) {
    if (event.kind == Decoded::incomplete) {
        return;
    }
    check(at_start(d));
    if (event.kind == Decoded::character) {
        const int code = character_code(event.byte);
        check(code >= -128 && code <= 127);
    } else if (event.kind == Decoded::key) {
        int pending = -1;
        const int code = key_code(event.key, event.modifiers, pending);
        check(code == key_ignored || (code >= 0 && code <= 127));
        check(pending == -1 || (code == 0 && pending >= 1 && pending <= 255));
    }
}

}  // namespace

// Each input byte pair is a byte the terminal sends and, in the low bit of the
// second, whether the sender pauses after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TerminalDecoder decoder{};
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        take(decoder, decode_byte(decoder, data[i]));
        if ((data[i + 1] & 1U) != 0) {
            const TerminalEvent event = decode_pause(decoder);
            check(event.kind != Decoded::incomplete || at_start(decoder));
            take(decoder, event);
        }
    }
    return 0;
}
