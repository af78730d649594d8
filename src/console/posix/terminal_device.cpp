// The console on a POSIX terminal: the controlling terminal, /dev/tty, read in a
// raw mode whatever standard input is.

#include "console/console.hpp"
#include "console/key_device.hpp"
#include "console/posix/signals.hpp"
#include "console/posix/terminal_keys.hpp"
#include "console/posix/terminal_mode.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <sys/select.h>
#include <unistd.h>

namespace {

// Ignored for the whole run: the default action of each would end the program
// at a failed write, before its key wait.
void ignore(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void prepare_console() {
    // A write to a pipe whose reader has gone, or to a file past the size limit
    // (ulimit -f), must fail like any other write.
    ignore(SIGPIPE);
    ignore(SIGXFSZ);
}

namespace {

enum class Read { byte, pause, failed };

// One byte; while a key press is under way, waiting at most wait for it. A
// signal that interrupts the wait and does not end the program neither ends nor
// lengthens it. select rather than poll: macOS's poll does not support devices,
// and answers at once for a terminal.
Read read_byte(bool under_way, std::chrono::milliseconds wait, unsigned char& byte) {
    if (under_way) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + wait;
        int n = 0;
        do {
            const auto left = duration_cast<microseconds>(
                std::max(deadline - steady_clock::now(), steady_clock::duration::zero()));
            timeval timeout{};
            timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(left.count() / 1'000'000);
            timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(left.count() % 1'000'000);
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(terminal(), &ready);
            n = select(terminal() + 1, &ready, nullptr, nullptr, &timeout);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            return Read::failed;
        }
        if (n == 0) {
            return Read::pause;
        }
    }
    ssize_t n = 0;
    do {
        n = read(terminal(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? Read::byte : Read::failed;  // 0: the terminal hung up
}

// Reads until one key press gives a code. A byte that broke off a key press
// begins the next one, which is read to its end too, so that no part of it is
// left for the shell.
KeyCode read_key() {
    TerminalDecoder decoder{};
    std::optional<KeyCode> result;
    while (!result || !decoder_idle(decoder)) {
        unsigned char byte = 0;
        const Read got = read_byte(!decoder_idle(decoder), decoder_wait(decoder), byte);
        if (got == Read::failed) {
            return result.value_or(wait_failed);
        }
        const Decoded decoded =
            got == Read::pause ? decode_pause(decoder) : decode_byte(decoder, byte);
        for (int i = 0; i < decoded.count && !result; ++i) {
            result = press_code(decoded.presses[i]);
        }
    }
    return *result;
}

}  // namespace

KeyCode wait_key_press() {
    if (!open_terminal()) {
        return wait_failed;  // no controlling terminal
    }
    KeyCode result = wait_failed;
    if (save_mode()) {
        catch_signals();
        if (enter_raw_mode_checked(caught_signals())) {
            result = read_key();
        }
        // The mode put back with every caught signal held off, then the
        // previous actions; a signal that came meanwhile is acted on as before
        // the wait.
        sigset_t before{};
        pthread_sigmask(SIG_BLOCK, &caught_signals(), &before);
        const bool restored = leave_raw_mode_checked();
        release_signals();
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (!restored) {
            result = wait_failed;
        }
    }
    close_terminal();
    return result;
}
