#pragma once

#include <csignal>

// The signals during the key wait: each whose default action ends or stops the
// program is caught, so that the terminal's mode is put back first, and SIGCONT,
// so that it is switched off again; all as they were afterwards.

// Catches them, where their action is the default.
void catch_signals();

// The signals caught, whose handlers change the terminal's mode.
const sigset_t& caught_signals();

// Gives every caught signal its previous action back. Call with them blocked.
void release_signals();
