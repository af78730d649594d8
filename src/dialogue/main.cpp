#include "console/console.hpp"
#include "dialogue/texts.hpp"
#include "evaluation/evaluation.hpp"

#include <limits>

// One prompt, one number, one answer, one key press; the key's code is the exit
// status. Arguments and the environment are ignored.
int main() {
    prepare_console();

    // Text that is no number leaves x as it is: NaN, which in_domain rejects, so
    // such input is answered as invalid.
    float x = std::numeric_limits<float>::quiet_NaN();

    write_text(PROMPT_TEXT);
    read_number(x);
    if (in_domain(x)) {
        write_text(RESULT_LABEL);
        write_number(compute_y(x));
    } else {
        write_text(INVALID_TEXT);
    }
    write_text(EXIT_HINT_TEXT);
    return wait_key();
}
