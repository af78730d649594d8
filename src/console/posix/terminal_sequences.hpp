#pragma once

#include "console/key_table.hpp"

#include <cstdint>

// The key press that one finished escape sequence names: a plain function from
// the sequence's parts, which the byte decoder collects, to a key press.

struct Sequence {
    static constexpr int max_parameters = 4;
    static constexpr unsigned char csi = '[';  // ESC [
    static constexpr unsigned char ss3 = 'O';  // ESC O

    unsigned char introducer;  // csi or ss3
    // Numbers separated by ";", each saturated at 65535; of the ":"
    // sub-parameters only the event type after the modifiers is kept.
    std::uint16_t parameters[max_parameters];
    int parameter_count;
    std::uint16_t event_type;  // kitty's: 1 press, 2 repeat, 3 release; 0 when not given
    // A private marker ("<=>?"), an intermediate byte or too many parameters:
    // mouse reports, answers to queries, nothing a key sends.
    bool not_a_key;
    unsigned char final;
};

// What the sequence gives: a key with its modifiers, a character, or nothing (a
// release, a report, an unknown sequence).
KeyPress sequence_press(const Sequence& sequence);

// Whether the sequence names its key by the key's character (kitty's
// "CSI code ; m u", xterm's modifyOtherKeys "CSI 27 ; m ; code ~") and so
// carries every modifier held.
bool names_its_key(const Sequence& sequence);
