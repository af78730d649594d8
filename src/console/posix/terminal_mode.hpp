#pragma once

// The terminal's mode during the key wait: the mode found before it, restored
// at its end and before every stop; raw mode, set for the wait; and the key
// forms the terminal is requested to send while it is raw, reset with the
// mode. The wait and its signal handlers share this state, and each function
// here may be called from a handler: each blocks every signal itself while it
// works, so that no handler sees the state half written, but unblocks SIGTTOU
// around each change of the mode and each write to the terminal, so that a
// program moved to the background is stopped there by the driver. SIGTTOU's
// handler may so run inside any of them. A write of the key forms waits a
// second at most for a terminal that takes no output, and end_mode_wait may
// stop the program until it is brought back.

// Begins a wait on the terminal open as descriptor terminal, which stays the
// caller's until end_mode_wait. No mode is saved yet: the first set_raw_mode
// made in the foreground saves the mode it finds there.
void begin_mode_wait(int terminal);

// The wait's end: restores the saved mode and resets the key forms if the wait
// changed them, and lets no handler set raw mode again; false when the
// terminal refuses the saved mode. Moved to the background with them still
// changed, the program is stopped, as a background program that sets its
// terminal's mode is, until it is brought back to restore them.
bool end_mode_wait();

enum class RawMode {
    set,          // the terminal is raw, and the key forms are requested
    no_wait,      // no wait under way: nothing done
    background,   // the terminal belongs to another job: left alone, and a later
                  // read stops the program until it is brought back
    failed,       // the terminal does not take raw mode, or its mode cannot be read
    interrupted,  // a stop, a continue or a handler came meanwhile: set it again
};

// Sets raw mode and requests the key forms that tell every key apart. In the
// foreground it first saves the mode to restore, or takes what changed in it
// since it was saved (after a stop).
RawMode set_raw_mode();

enum class Restore {
    done,         // restored, or nothing to restore: the caller may stop or end
    interrupted,  // stopped and continued meanwhile (the terminal refused the
                  // restore from the background), or a handler's stop came
                  // inside: that stop stands for the one the caller would make
    put_off,      // called inside the key forms' write, where only SIGTTOU's
                  // handler can be: nothing done, and the signal is sent again,
                  // to be handled once the write is counted
};

// Restores the saved mode if the wait set raw mode, and resets the key forms.
// A handler calls it before the program stops or ends.
Restore restore_mode();
