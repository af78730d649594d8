#pragma once

#include <windows.h>

#include <chrono>
#include <thread>

// Waits until a key wait has switched every input mode of the console off;
// false if that does not happen within a few seconds.
inline bool wait_until_input_modes_off(HANDLE console) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    DWORD mode = 1;
    while (GetConsoleMode(console, &mode) != 0 && mode != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return mode == 0;
}
