#pragma once

#include "console/key_table.hpp"

// The platform's part of the key wait: switch the console device's input modes
// off, read until one key press gives a code, restore the modes.

// What the wait gives when the device cannot serve it.
inline constexpr KeyCode wait_failed{-1, std::nullopt};

KeyCode wait_key_press();
