#pragma once

#include "console/key_table.hpp"

#include <chrono>
#include <cstdint>

// Turns the bytes a terminal sends for one key press into a character or a key
// with modifiers. It does no input or output: the caller feeds it each byte as it
// arrives, and tells it when no byte followed within key_pause.

// After ESC or a partial character, how long to wait for the next byte before
// taking what came as complete: long enough for the bytes of one sequence sent
// over a slow link, short enough that a lone Esc is answered at once.
inline constexpr std::chrono::milliseconds key_pause{50};

enum class Decoded : unsigned char {
    incomplete,  // the bytes so far begin a key press or a sequence; more are due
    nothing,     // a whole sequence that is no key press (focus, mouse, paste marker...)
    character,   // a key press that carries the character byte
    key,         // a key press without a character
};

struct TerminalEvent {
    Decoded kind;
    unsigned char byte;  // for a character: ASCII, or the code page 866 byte
    Key key;             // for a key
    unsigned modifiers;  // for a key
};

// Where the decoder is within a key press. A value-initialised decoder is waiting
// for the first byte of one.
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
    bool body;                 // any byte followed the introducer
    // CSI and SS3 parameters: numbers separated by ";", each saturated.
    std::uint16_t parameters[max_parameters];
    int parameter_count;
    bool malformed;      // private marker, sub-parameters, too many parameters...
    int bytes_left;      // of a mouse report or a UTF-8 character
    unsigned char lead;  // first byte of the UTF-8 character
    char32_t code_point;
};

TerminalEvent decode_byte(TerminalDecoder& decoder, unsigned char byte);

// No byte followed within key_pause of the last one.
TerminalEvent decode_pause(TerminalDecoder& decoder);
