#include "console/console.hpp"
#include "console/key_device.hpp"

#include <optional>
#include <utility>

int wait_key() {
    // The second half of the last extended code, for the next call. This is the
    // program's only state between calls.
    static std::optional<int> pending;
    if (pending) {
        return *std::exchange(pending, std::nullopt);
    }
    const KeyCode key = wait_key_press();
    pending = key.second_half;
    return key.code;
}
