#pragma once

#include <csignal>

// The terminal the key wait reads, its mode before the wait, and the switch of
// its input modes off and back. The functions named "in_handler" are for the
// signal handlers, and call only async-signal-safe functions; the others run
// in the wait itself.

// Opens the controlling terminal; false when there is none the wait can use.
bool open_terminal();
void close_terminal();
int terminal();

// Reads the mode to put back; false when the terminal has none.
bool save_mode();

// Switches the input modes off, with the signals in held_off blocked while the
// saved mode is read; false when the terminal does not take the change. In the
// background it leaves the terminal alone and answers true.
bool enter_raw_mode_checked(const sigset_t& held_off);

// Puts the saved mode back if the wait switched it off; false when that fails.
// Call with the signals whose handlers change the mode blocked.
bool leave_raw_mode_checked();

void put_back_mode_in_handler();
void take_terminal_again_in_handler();
