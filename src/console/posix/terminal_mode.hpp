#pragma once

// The terminal's mode during the key wait: the mode to put back, the switch of
// the input modes off and back, and with them the key forms the terminal is
// asked for while they are off. The wait and its signal handlers share this
// state, and the four functions here are safe in a handler: each does its work
// with the signals held off but SIGTTOU, so that no handler sees the state
// half written. A write of the key forms waits a second at most for a
// terminal that takes no output.

// Begins a wait on the terminal open as descriptor terminal, which stays the
// caller's until end_mode_wait. No mode is saved yet: the first switch made in
// the foreground saves the mode it finds there.
void begin_mode_wait(int terminal);

// The wait's end: puts the saved mode and the terminal's own key forms back if
// the wait changed them, and lets no handler switch them again; false when
// putting back fails. Moved to the background with them still changed, the
// program is stopped, as a background program that sets its terminal's mode
// is, until it is brought back to put them back.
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
// ends. False when the program was stopped and continued while it put them
// back (the terminal refused it from the background): that stop stands for the
// one a stop handler was about to make. False as well, and nothing done, when
// called inside the wait's write of the key forms, where only SIGTTOU's handler
// can be: the signal is sent again, to be handled once the write is counted.
bool put_mode_back();
