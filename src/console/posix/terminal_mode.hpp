#pragma once

// The terminal's mode during the key wait: the mode to put back, the switch of
// the input modes off and back, and with them the key forms the terminal is
// asked for while they are off. The wait and its signal handlers share this
// state, and every function here is safe in a handler: each does its work with
// the signals held off, so that no handler sees the mode half written.

// Begins a wait on the terminal open as descriptor terminal, which stays the
// caller's. No mode is saved yet: the first switch made in the foreground saves
// the mode it finds there.
void begin_mode_wait(int terminal);

// The wait's end: puts the saved mode back if the wait switched the input modes
// off, and lets no handler switch them off again; false when putting back
// fails.
bool end_mode_wait();

enum class Switch {
    off,          // the input modes are off
    background,   // the terminal belongs to another job: left alone
    failed,       // the terminal does not take the change
    interrupted,  // a stop, a continue or a handler came meanwhile: switch again
};

// Switches the input modes off and asks the terminal for the key forms that
// tell every key apart. In the foreground it first saves the mode to put back,
// or takes what changed in it since it was saved (after a stop).
Switch switch_mode_off();

// Puts the saved mode back if the wait switched the input modes off, and the
// terminal's own key forms. A handler calls it before the program stops or
// ends.
void put_mode_back();

// Whether the terminal sends its characters in UTF-8, as its driver's IUTF8
// flag says; true where the system has no such flag.
bool terminal_sends_utf8();
