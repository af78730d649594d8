// Feeds arbitrary sequences of Windows console input records to the record
// decoder and checks what the key wait relies on: each record gives at most one
// key press, every code is one the wait can return, a release gives a key press
// only as the Alt key's release with a character (and then that character), a
// press with a character gives that character, and a press without one of a
// dead key or of a keypad digit typed with Alt gives nothing.

#include "console/windows/console_records.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Eight bytes a record: the event type and whether it is a press (the low two
// bits of the first), the virtual-key code, the character and the control-key
// state.
constexpr std::size_t record_bytes = 8;

ConsoleRecord record_of(const std::uint8_t* bytes) {
    std::uint32_t state = 0;
    std::memcpy(&state, bytes + 4, sizeof state);
    return {(bytes[0] & 1U) != 0, (bytes[0] & 2U) != 0,
            static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8)), bytes[3], state};
}

bool digit_or_sign(std::uint16_t vk) {
    return (vk >= '0' && vk <= '9') || (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDE);
}

bool keypad_position(std::uint16_t vk) {
    return (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x0C;
}

void check_record(const ConsoleRecord& r) {
    const KeyPress press = console_key_press(r);
    const auto key = press_code(press);
    if (key) {
        check(key->code >= -128 && key->code <= 127);
        check(!key->second_half ||
              (key->code == 0 && *key->second_half >= 1 && *key->second_half <= 255));
    }
    if (!r.key_event) {
        check(press.kind == KeyPress::Kind::nothing);
        return;
    }
    if (!r.key_down) {
        if (r.virtual_key == alt_key && r.character != 0) {
            check(key && key->code == character_code(r.character));
        } else {
            check(press.kind == KeyPress::Kind::nothing);
        }
        return;
    }
    if (r.character != 0) {
        check(key && key->code == character_code(r.character));
        return;
    }
    const bool ctrl = (r.control_state & (left_ctrl_pressed | right_ctrl_pressed)) != 0;
    const bool alt = (r.control_state & (left_alt_pressed | right_alt_pressed)) != 0;
    if (digit_or_sign(r.virtual_key) && !ctrl && !alt) {
        check(press.kind == KeyPress::Kind::nothing);  // a dead key
    }
    if (keypad_position(r.virtual_key) && alt && !ctrl && (r.control_state & enhanced_key) == 0) {
        check(press.kind == KeyPress::Kind::nothing);  // a digit of Alt's character
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + record_bytes <= size; i += record_bytes) {
        check_record(record_of(data + i));
    }
    return 0;
}
