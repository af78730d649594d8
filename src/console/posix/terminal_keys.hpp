#pragma once

#include "console/key_table.hpp"
#include "console/posix/terminal_sequences.hpp"

#include <chrono>

// Turns the bytes a terminal sends for one key press into a character or a key
// with modifiers. It does no input or output: the caller feeds it each byte as it
// arrives, and tells it when no byte followed within the time decoder_wait names.

// After ESC or a partial character, how long to wait for the next byte before
// taking what came as complete: long enough for the bytes of one key press sent
// together, short enough that a lone Esc is answered at once.
inline constexpr std::chrono::milliseconds key_pause{50};

// Once a sequence has begun (ESC, its introducer and a byte more), no key press
// is that short: the rest is on its way over a slow link, and is waited for this
// long between bytes.
inline constexpr std::chrono::milliseconds sequence_pause{1000};

// The most bytes of a sequence after its introducer that can be a key press; the
// longest that any key sends is about 20. A longer one is a reply to a query,
// read to its final byte all the same and passed over.
inline constexpr int sequence_bytes_max = 64;

// The key presses that one byte, or a pause, ended, in order: none (a press
// still under way, or bytes that were no key press), one, or two (a character
// broken off by a byte that is a whole key press itself).
struct Decoded {
    int count;
    KeyPress presses[2];
};

// Where the decoder is within a key press. A value-initialised decoder is idle,
// waiting for the first byte of one, from a terminal that sends UTF-8. Callers
// keep it and pass it back; they do not look inside.
struct TerminalDecoder {
    enum class State : unsigned char {
        start,
        escape,                 // after ESC
        csi,                    // after ESC [
        ss3,                    // after ESC O
        linux_fkey,             // after ESC [ [ (the Linux console's F1-F5)
        focus_out,              // after ESC [ O: a focus-out report, or qterminal's keypad 5
        mouse,                  // after ESC [ M, three raw bytes follow
        control_string,         // inside an OSC (ESC ]), DCS (ESC P) or APC (ESC _) string
        control_string_escape,  // ESC inside such a string
        paste,                  // between the markers of a bracketed paste
        utf8,                   // inside a multi-byte UTF-8 character
    };

    State state;
    bool single_byte;    // the terminal says it sends no UTF-8: a byte a character,
                         // but for a UTF-8 character that arrives whole
    bool backspace_bs;   // Backspace sends BS, and DEL is Ctrl+Backspace
    bool alt;            // an ESC came before the key
    Sequence sequence;   // the sequence being read, from its introducer on
    int length;          // bytes after the introducer
    int sub_parameter;   // 0 in a parameter's main number, at most 2
    int bytes_left;      // of a mouse report or a UTF-8 character
    int end_matched;     // bytes of the paste's end marker seen so far
    unsigned char lead;  // first byte of the UTF-8 character
    char32_t code_point;
};

// An idle decoder for a terminal that sends its characters in UTF-8, or one byte
// each (a code page 866 terminal, or luit's); whose Backspace sends BS
// (backspace_sends_bs: its erase character is BS, as qterminal sets it), where
// DEL is then Ctrl+Backspace, or DEL, as most terminals' does.
TerminalDecoder new_decoder(bool sends_utf8, bool backspace_sends_bs = false);

Decoded decode_byte(TerminalDecoder& decoder, unsigned char byte);

// No byte followed within decoder_wait of the last one.
Decoded decode_pause(TerminalDecoder& decoder);

// Whether the decoder is between key presses.
bool decoder_idle(const TerminalDecoder& decoder);

// How long to wait for the next byte of a key press under way.
std::chrono::milliseconds decoder_wait(const TerminalDecoder& decoder);

// How many more bytes of the key press under way must be at hand (already
// received, not yet read) before the next is read, or 0 where the next is
// simply waited for: from a terminal that says it sends no UTF-8, the rest of a
// UTF-8 character, which is read only when it came with its lead byte, so that
// a code page 866 letter typed after another (under luit, Cyrillic letters are
// UTF-8 lead and continuation bytes) is not read as part of it.
int decoder_bytes_at_hand(const TerminalDecoder& decoder);
