#pragma once

#include <csignal>

// The signals during the key wait: each whose default action ends or stops the
// program is caught, so that the terminal's mode is put back first, and SIGCONT,
// so that it is switched off again; all as they were afterwards.

// Catches them, where their action is the default, and gives their handlers a
// stack of their own where the caller has none.
void catch_signals();

// Gives every caught signal its previous action back, and takes away the
// handlers' stack if it was the wait's.
void release_signals();

// The set of that one signal.
sigset_t just(int signal_number);

// For the whole run: SIGPIPE and SIGXFSZ ignored, so that a failed write fails
// like any other instead of ending the program.
void ignore_failed_writes();
