#include "console/console.hpp"
#include "console/key_device.hpp"

#include <utility>

namespace {

constexpr int no_pending = -1;

}  // namespace

int wait_key() {
    // The second half of the last extended code, for the next call. This is the
    // program's only state between calls.
    static int pending = no_pending;
    if (pending != no_pending) {
        return std::exchange(pending, no_pending);
    }
    const int code = wait_key_press(pending);
    if (code == -1) {
        pending = no_pending;  // a wait that failed gives no second half
    }
    return code;
}
