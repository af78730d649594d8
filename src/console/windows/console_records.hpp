#pragma once

#include "console/key_table.hpp"

#include <cstdint>

// Turns one input record of a Windows console into a key press. It does no input
// or output, so that it is tested on any build machine.

// The bits of a record's control-key state that choose the column of the key
// table, with the values the console gives them.
inline constexpr std::uint32_t right_alt_pressed = 0x0001;
inline constexpr std::uint32_t left_alt_pressed = 0x0002;
inline constexpr std::uint32_t right_ctrl_pressed = 0x0004;
inline constexpr std::uint32_t left_ctrl_pressed = 0x0008;
inline constexpr std::uint32_t shift_pressed = 0x0010;
// Set on the grey cursor and navigation keys, not on the keypad's (with Num
// Lock off they have the same virtual-key codes).
inline constexpr std::uint32_t enhanced_key = 0x0100;

// The Alt key's virtual-key code (VK_MENU).
inline constexpr std::uint16_t alt_key = 0x12;

// What the key wait reads of an input record.
struct ConsoleRecord {
    bool key_event;             // not a mouse, focus, menu or buffer-size event
    bool key_down;              // a press, not a release
    std::uint16_t virtual_key;  // the Windows virtual-key code
    unsigned char character;    // in the console's input code page; 0 for none
    std::uint32_t control_state;
};

// A press that carries a character gives the character, whatever is held (Alt
// Gr, which is Ctrl+Alt, included); a press without one gives its key and the
// modifiers held, except a dead key and a keypad digit typed with Alt; the Alt
// key's release gives the character it carries (Alt with keypad digits);
// anything else gives nothing.
KeyPress console_key_press(const ConsoleRecord& record);
