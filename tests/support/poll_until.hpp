#pragma once

#include <chrono>
#include <thread>

// Asks done every millisecond until it is true, for limit at most: whether it
// came true in time. done is asked once more after the deadline has passed, so
// that a slow last look still counts.
template <typename Done>
bool poll_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
