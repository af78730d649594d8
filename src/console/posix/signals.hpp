#pragma once

#include <csignal>

// The signals during the key wait: each whose default action ends or stops the
// program is caught, so that the terminal's mode is restored first, and SIGCONT,
// so that raw mode is set again; all as they were afterwards.

// Catches them, where their action is the default, and gives their handlers a
// stack of their own where the caller has none.
void catch_signals();

// Gives every caught signal its previous action back, and takes away the
// handlers' stack if it was the wait's.
void release_signals();

// Every signal blocked for the guard's lifetime, and the caller's mask back
// afterwards. SIGSTOP cannot be blocked, so a stop and a continue meanwhile
// show as a SIGCONT pending.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    SignalsBlocked(SignalsBlocked&&) = delete;
    SignalsBlocked& operator=(SignalsBlocked&&) = delete;

    // Whether the caller had signal_number blocked already.
    [[nodiscard]] bool was_blocked(int signal_number) const;

private:
    sigset_t before_{};
};

// One signal unblocked for the guard's lifetime, and blocked again afterwards:
// for a caller that has it blocked. One pending is handled as it is unblocked.
class SignalUnblocked {
public:
    explicit SignalUnblocked(int signal_number);
    ~SignalUnblocked();
    SignalUnblocked(const SignalUnblocked&) = delete;
    SignalUnblocked& operator=(const SignalUnblocked&) = delete;
    SignalUnblocked(SignalUnblocked&&) = delete;
    SignalUnblocked& operator=(SignalUnblocked&&) = delete;

private:
    sigset_t set_{};
};

// For the whole run: SIGPIPE and SIGXFSZ ignored, so that a failed write fails
// like any other instead of ending the program.
void ignore_failed_writes();
