#pragma once

#include "support/poll_until.hpp"

#include <windows.h>

// Waits until a key wait has switched every input mode of the console off;
// false if that does not happen within a few seconds.
inline bool wait_until_input_modes_off(HANDLE console) {
    DWORD mode = 1;
    return poll_until([&] { return GetConsoleMode(console, &mode) == 0 || mode == 0; }) &&
           mode == 0;
}
