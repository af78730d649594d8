#include "console/windows/console_records.hpp"

namespace {

unsigned modifiers_of_state(std::uint32_t state) {
    unsigned modifiers = 0;
    if ((state & (left_alt_pressed | right_alt_pressed)) != 0) {
        modifiers |= alt_held;
    }
    if ((state & (left_ctrl_pressed | right_ctrl_pressed)) != 0) {
        modifiers |= ctrl_held;
    }
    if ((state & shift_pressed) != 0) {
        modifiers |= shift_held;
    }
    return modifiers;
}

}  // namespace

KeyPress console_key_press(const ConsoleRecord& record) {
    if (!record.key_event || !record.key_down) {
        return no_press;
    }
    if (record.character != 0) {
        return character_press(record.character);
    }
    if (record.virtual_key > 0xFF) {
        return no_press;  // no virtual-key code is this large
    }
    return key_press(static_cast<Key>(record.virtual_key),
                     modifiers_of_state(record.control_state));
}
