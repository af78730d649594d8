#pragma once

#include "console/key_table.hpp"

#include <chrono>
#include <cstdint>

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

// The most bytes a sequence may have after its introducer before it is given
// up; the longest that any key sends is about 20.
inline constexpr int sequence_bytes_max = 64;

struct TerminalEvent {
    bool under_way;  // the bytes so far begin a key press or a sequence; more are due
    KeyPress press;  // once it has ended, what it gave
    // The last byte fed did not belong to the key press that ended: it begins
    // the next one, and is to be fed again.
    bool byte_left;
};

// Where the decoder is within a key press. A value-initialised decoder is idle,
// waiting for the first byte of one. Callers keep it and pass it back; they do
// not look inside.
struct TerminalDecoder {
    enum class State : unsigned char {
        start,
        escape,       // after ESC
        csi,          // after ESC [
        ss3,          // after ESC O
        linux_fkey,   // after ESC [ [ (the Linux console's F1-F5)
        mouse,        // after ESC [ M, three raw bytes follow
        text,         // inside an OSC (ESC ]) or DCS (ESC P) string
        text_escape,  // ESC inside such a string
        utf8,         // inside a multi-byte UTF-8 character
    };
    static constexpr int max_parameters = 4;

    State state;
    bool alt;                  // an ESC came before the key
    unsigned char introducer;  // the byte after ESC that opened a sequence
    int length;                // bytes after the introducer
    // CSI and SS3 parameters: numbers separated by ";", each saturated, with
    // ":" sub-parameters of which only the event type (press, repeat, release)
    // after the modifiers is kept.
    std::uint16_t parameters[max_parameters];
    int parameter_count;
    int sub_parameter;  // 0 in a parameter's main number
    std::uint16_t event_type;
    bool malformed;      // private marker, intermediate bytes, too many parameters...
    int bytes_left;      // of a mouse report or a UTF-8 character
    unsigned char lead;  // first byte of the UTF-8 character
    char32_t code_point;
};

TerminalEvent decode_byte(TerminalDecoder& decoder, unsigned char byte);

// No byte followed within decoder_wait of the last one.
TerminalEvent decode_pause(TerminalDecoder& decoder);

// Whether the decoder is between key presses.
bool decoder_idle(const TerminalDecoder& decoder);

// How long to wait for the next byte of a key press under way.
std::chrono::milliseconds decoder_wait(const TerminalDecoder& decoder);
