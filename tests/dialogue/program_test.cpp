#include "console/console.hpp"
#include "console/posix/terminal_keys.hpp"
#include "dialogue/answers.hpp"
#include "support/terminal_child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#if __has_include(<linux/kd.h>)
#include <linux/kd.h>
#endif

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// With no controlling terminal the key wait fails at once: status 255 (-1).
TEST(program, answers_each_typed_line) {
    for (const DialogueCase& c : dialogue_cases()) {
        SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
        ChildSetup setup;
        setup.input = c.input;
        setup.terminal = false;
        TerminalChild child(setup, run_program(YCALC_PATH));
        EXPECT_EQ(exit_code(child.wait()), 255);
        EXPECT_EQ(child.output(), c.output);
        EXPECT_EQ(child.errors(), "");
    }
}

TEST(program, reads_a_number_of_any_length) {
    std::string input(1'000'000, '0');
    input += "2";
    input.append(1'000'000, '0');
    input += "e-1000000\n";
    ChildSetup setup;
    setup.input = input;
    setup.terminal = false;
    TerminalChild child(setup, run_program(YCALC_PATH));
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_EQ(child.output(), answer("3.24739"));
}

// Bytes written to the terminal at once, and how long to wait after the
// program has read them before the next are written (0: at once, so that they
// may arrive together).
struct Keystroke {
    std::string_view bytes;
    std::chrono::milliseconds pause_after;
};

struct KeyCase {
    const char* name;
    std::vector<Keystroke> keys;
    int status;
    // A key typed after the program has ended: the terminal, back in its own
    // mode, echoes it and keeps it for the next reader.
    std::string_view left_unread{};
};

// What the wait writes to the terminal, and nothing else: while the input modes
// are off it asks for the key forms that tell every key apart (kitty's
// progressive enhancement flag 1 pushed, xterm's modifyOtherKeys level 2, the
// application keypad), and as it puts the mode back it undoes them (kitty's
// flags popped, modifyOtherKeys reset, the numeric keypad). times: how many
// times the wait switched the modes off and back.
constexpr std::string_view key_forms_asked = "\x1b[>1u\x1b[>4;2m\x1b=";
constexpr std::string_view key_forms_undone = "\0337\x1b[<u\x1b[>4m\x1b>\0338";

std::string key_forms(int times) {
    std::string written;
    for (int i = 0; i < times; ++i) {
        written += key_forms_asked;
        written += key_forms_undone;
    }
    return written;
}

// Types the keys once the program waits, then checks what every such run shows:
// the status, the terminal's mode as before, the answer, nothing written to
// standard error, and what stays unread.
void expect_key_run(TerminalChild& child, const std::vector<Keystroke>& keys, int status,
                    std::string_view left_unread) {
    ASSERT_TRUE(child.wait_for_raw_mode());
    for (const Keystroke& k : keys) {
        child.type(k.bytes);
        if (k.pause_after.count() > 0) {
            ASSERT_TRUE(child.wait_until_read());
            child.pause(k.pause_after);
        }
    }
    EXPECT_EQ(exit_code(child.wait()), status);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    EXPECT_EQ(child.output(), answer("3.24739"));
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.unread_input(), left_unread);
}

// Runs each case in a child of its own, started as setup and body say. Where
// nothing is left unread the terminal has received nothing but the key forms,
// asked and given back once.
void expect_key_runs(std::span<const KeyCase> cases, const ChildSetup& setup,
                     const std::function<int()>& body) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalChild child(setup, body);
        expect_key_run(child, c.keys, c.status, c.left_unread);
        if (c.left_unread.empty()) {
            EXPECT_EQ(child.echoed(), key_forms(1));
        }
    }
}

// Types q, which ends the wait; the terminal then has the mode back, the wait
// has written to it the key forms asked for and undone key_forms_times times,
// and nothing typed is left unread.
void expect_q_ends_the_wait(TerminalChild& child, const termios& mode, int key_forms_times) {
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), mode));
    EXPECT_EQ(child.echoed(), key_forms(key_forms_times));
    EXPECT_EQ(child.unread_input(), "");
}

// The lone-Esc threshold, on either side of the pause the program waits, far
// enough from it that a loaded machine's scheduling does not cross it.
constexpr auto joins_esc = std::chrono::duration_cast<std::chrono::milliseconds>(key_pause * 0.2);
constexpr auto after_esc = std::chrono::duration_cast<std::chrono::milliseconds>(key_pause * 3);

// Each run: standard input holds more than the number, the keys are typed on the
// terminal once it is raw, nothing is echoed, nothing is left unread, and the
// terminal's mode is as before.
TEST(program, exits_with_the_code_of_the_key_pressed_on_the_terminal) {
    // clang-format off
    const KeyCase cases[] = {
        {"Esc", {{"\x1b", 0ms}}, 27},
        {"a byte soon after Esc joins it: Alt+x", {{"\x1b", joins_esc}, {"x", 0ms}}, 120},
        {"a byte later after Esc is the next key", {{"\x1b", after_esc}, {"x", 0ms}}, 27, "x"},
        {"Enter", {{"\r", 0ms}}, 13},
        {"F1", {{"\x1bOP", 0ms}}, 0},
        // A focus-out report is no key, and waits for nothing: an E typed
        // after it is E, not qterminal's keypad 5.
        {"a focus-out report, then E", {{"\x1b[O", 30ms}, {"E", 0ms}}, 69},
        {"F1 sent with 10 ms between bytes", {{"\x1b", 10ms}, {"O", 10ms}, {"P", 0ms}}, 0},
        {"Ctrl+Up sent a byte at a time", {{"\x1b", 5ms}, {"[", 5ms}, {"1", 5ms}, {";", 5ms},
                                           {"5", 5ms}, {"A", 0ms}}, 0},
        {"zhe", {{"\xd0", 10ms}, {"\xb6", 0ms}}, 166},
        {"zhe from a code page 866 terminal", {{"\xa6", 0ms}}, 166},
        {"Ctrl+C does not end the program", {{"\x03", 0ms}}, 3},
        {"Ctrl+Z does not stop it", {{"\x1a", 0ms}}, 26},
        {"Ctrl+backslash does not quit", {{"\x1c", 0ms}}, 28},
        {"Ctrl+S is no flow control", {{"\x13", 0ms}}, 19},
        {"Ctrl+V is no literal-next", {{"\x16", 0ms}}, 22},
        {"Alt+a", {{"\x1b" "a", 0ms}}, 97},
        {"focus report, then q", {{"\x1b[I", 20ms}, {"q", 0ms}}, 113},
        {"Ctrl+1 does not end the wait", {{"\x1b[49;5u", 20ms}, {"q", 0ms}}, 113},
        {"Ctrl+Up split by a slow link", {{"\x1b[1;", 80ms}, {"5A", 0ms}}, 0},
        {"a character broken off by Up", {{"\xd0\x1b[A", 0ms}}, 208},
        {"a character broken off by Up, late", {{"\xd0\x1b[1;", 80ms}, {"5A", 0ms}}, 208},
        {"Alt+a, kitty", {{"\x1b[97;3u", 0ms}}, 97},
        {"keypad Enter, kitty", {{"\x1b[57414u", 0ms}}, 13},
        {"Shift alone does not end the wait, kitty", {{"\x1b[57441;2u", 20ms}, {"q", 0ms}}, 113},
        {"a key and the next typed at once: the next stays", {{"qz", 0ms}}, 113, "z"},
        {"a paste with gaps longer than the Esc pause", {{"\x1b[200~a", after_esc},
                                                         {"b", after_esc},
                                                         {"\x1b[201~", 20ms}, {"q", 0ms}}, 113},
    };
    // clang-format on
    ChildSetup setup;
    setup.input = "2abc\nq\n";
    expect_key_runs(cases, setup, run_program(YCALC_PATH));
}

// The answer and the hint are on the screen before the wait begins.
TEST(program, shows_every_text_before_it_waits) {
    ChildSetup setup;
    setup.input = "2\n";
    TerminalChild child(setup, run_program(YCALC_PATH));
    ASSERT_TRUE(child.wait_for_raw_mode());
    EXPECT_EQ(child.output(), answer("3.24739"));
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
}

// A terminal that says it sends no UTF-8: luit's, which turns the keys into
// code page 866 bytes and sends each alone, and screen's or a bare
// pseudo-terminal's, which send UTF-8 all the same. A byte from 0x80 up is a
// code page 866 character of its own, and what is typed after it stays for the
// next reader, though it would continue a UTF-8 character; but a UTF-8
// character written whole is that character, and nothing of it is left for the
// shell.
TEST(program, takes_each_byte_as_a_character_where_the_terminal_sends_no_utf8) {
    // clang-format off
    const KeyCase cases[] = {
        {"er, then a 30 ms later", {{"\xe0", 30ms}, {"\xa0", 0ms}}, 224, "\xa0"},
        {"er, then q 30 ms later", {{"\xe0", 30ms}, {"q", 0ms}}, 224, "q"},
        {"yo, then zhe 30 ms later", {{"\xf1", 30ms}, {"\xa6", 0ms}}, 241, "\xa6"},
        // Typed together, as luit writes a burst of code page 866 letters
        // (a paste, key repeat): a lead byte whose rest has not all come is
        // its own letter, and what came after it is left.
        {"yo and zhe at once", {{"\xf1\xa6", 0ms}}, 241, "\xa6"},
        {"er and a at once", {{"\xe0\xa0", 0ms}}, 224, "\xa0"},
        {"er alone", {{"\xe0", 0ms}}, 224},
        {"a", {{"\xa0", 0ms}}, 160},
        {"UTF-8 zhe", {{"\xd0\xb6", 0ms}}, 166},
        {"UTF-8 Yo", {{"\xd0\x81", 0ms}}, 240},
        {"UTF-8 e acute", {{"\xc3\xa9", 0ms}}, 63},
        {"UTF-8 euro sign", {{"\xe2\x82\xac", 0ms}}, 63},
        {"UTF-8 emoji", {{"\xf0\x9f\x98\x80", 0ms}}, 63},
        {"UTF-8 zhe split by 100 ms", {{"\xd0", 100ms}, {"\xb6", 0ms}}, 208, "\xb6"},
        // What the rule costs: a code page 866 paste whose bytes form UTF-8.
        {"er, a and be pasted at once", {{"\xe0\xa0\xa1", 0ms}}, 63},
        {"F1 all the same", {{"\x1bOP", 0ms}}, 0},
        {"a focus report, then er, and a later",
         {{"\x1b[I\xe0", 30ms}, {"\xa0", 0ms}}, 224, "\xa0"},
    };
    // clang-format on
    ChildSetup setup;
    setup.input = "2\n";
    setup.sends_utf8 = false;
    expect_key_runs(cases, setup, run_program(YCALC_PATH));
}

// The same characters where the terminal says it sends UTF-8, and one whose
// bytes come apart: there its rest is waited for.
TEST(program, reads_a_utf8_character_whole_where_the_terminal_says_it_sends_utf8) {
    // clang-format off
    const KeyCase cases[] = {
        {"zhe", {{"\xd0\xb6", 0ms}}, 166},
        {"Yo", {{"\xd0\x81", 0ms}}, 240},
        {"e acute", {{"\xc3\xa9", 0ms}}, 63},
        {"euro sign", {{"\xe2\x82\xac", 0ms}}, 63},
        {"emoji", {{"\xf0\x9f\x98\x80", 0ms}}, 63},
        {"zhe split by 10 ms", {{"\xd0", 10ms}, {"\xb6", 0ms}}, 166},
    };
    // clang-format on
    ChildSetup setup;
    setup.input = "2\n";
    expect_key_runs(cases, setup, run_program(YCALC_PATH));
}

// Backspace and Ctrl+Backspace as qterminal sends them, BS and DEL, which its
// erase character (BS) tells apart; elsewhere DEL is Backspace.
TEST(program, tells_backspace_from_ctrl_backspace_by_the_erase_character) {
    // clang-format off
    const KeyCase bs_erases[] = {
        {"Backspace, BS", {{"\x08", 0ms}}, 8},
        {"Ctrl+Backspace, DEL", {{"\x7f", 0ms}}, 127},
    };
    const KeyCase del_erases[] = {
        {"Backspace, DEL", {{"\x7f", 0ms}}, 8},
        {"Ctrl+Backspace, BS", {{"\x08", 0ms}}, 8},
    };
    // clang-format on
    ChildSetup setup;
    setup.input = "2\n";
    setup.erase = 0x08;
    expect_key_runs(bs_erases, setup, run_program(YCALC_PATH));
    setup.erase = 0x7F;
    expect_key_runs(del_erases, setup, run_program(YCALC_PATH));
    // Any other erase character (stty erase ^U) says nothing of BS: DEL is
    // Backspace, as most terminals send it.
    setup.erase = 0x15;
    expect_key_runs(del_erases, setup, run_program(YCALC_PATH));
}

// Terminals that start with the input flags on that the wait switches off: each
// would change the key typed, the key arrives as typed all the same, and the
// terminal gets its flags back.
TEST(program, takes_keys_whole_whatever_input_flags_the_terminal_has) {
    struct FlagCase {
        const char* name;
        tcflag_t flags;
        std::vector<Keystroke> keys;
        int status;
        std::string_view left_unread{};
    };
    // clang-format off
    const FlagCase cases[] = {
        {"ISTRIP would strip zhe's eighth bit", ISTRIP, {{"\xa6", 0ms}}, 166, ""},
        {"INLCR would make Ctrl+J a CR", INLCR, {{"\n", 0ms}}, 10, ""},
        {"IGNCR would drop Enter", IGNCR, {{"\r", 20ms}, {"q", 0ms}}, 13, "q"},
        {"ICRNL would make Enter a LF", ICRNL, {{"\r", 0ms}}, 13, ""},
        {"IXON would take Ctrl+S as a stop", IXON, {{"\x13", 20ms}, {"q", 0ms}}, 19, "q"},
        {"PARMRK would double byte FF", PARMRK, {{"\xff", 0ms}}, 255, ""},
        {"INPCK", INPCK, {{"a", 0ms}}, 97, ""},
        {"all at once", ISTRIP | INLCR | IGNCR | ICRNL | IXON | PARMRK | INPCK,
         {{"\xa6", 0ms}}, 166, ""},
    };
    // clang-format on
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        setup.input_flags = c.flags;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_EQ(child.mode_at_start().c_iflag & c.flags, c.flags);
        expect_key_run(child, c.keys, c.status, c.left_unread);
    }
}

// The highest signal number the system has: the last that sigaction knows.
int highest_signal() {
    int highest = 0;
    for (int s = 1; s < 1024; ++s) {
        struct sigaction action {};
        if (sigaction(s, nullptr, &action) == 0) {
            highest = s;
        }
    }
    return highest;
}

// What the system does with the signal by default, found by sending it to a
// child that has it at its default action: whether it ends the child.
bool ends_a_program_by_default(int signal_number) {
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigset_t just_this{};
        sigemptyset(&just_this);
        sigaddset(&just_this, signal_number);
        if (sigaction(signal_number, &action, nullptr) != 0 ||
            sigprocmask(SIG_UNBLOCK, &just_this, nullptr) != 0) {
            std::_Exit(1);
        }
        kill(getpid(), signal_number);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

// Whether a program may catch it: the C library refuses those it keeps for its
// own threads (glibc's 32 and 33), the system SIGKILL.
bool catchable(int signal_number) {
    struct sigaction previous {};
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    if (sigaction(signal_number, &action, &previous) != 0) {
        return false;
    }
    sigaction(signal_number, &previous, nullptr);
    return true;
}

// Every signal number up to the system's highest whose default action ends a
// program and that a program may catch, but for those the program leaves alone:
// SIGPIPE and SIGXFSZ, ignored for the whole run, and the ones that the system's
// own libraries use.
std::vector<int> fatal_signals() {
    std::vector<int> signals;
    for (int s = 1; s <= highest_signal(); ++s) {
        const bool left_alone = s == SIGPIPE || s == SIGXFSZ
#ifdef SIGTHR
                                || s == SIGTHR
#endif
#ifdef SIGLIBRT
                                || s == SIGLIBRT
#endif
            ;
        if (!left_alone && catchable(s) && ends_a_program_by_default(s)) {
            signals.push_back(s);
        }
    }
    return signals;
}

TEST(program, restores_the_terminal_when_killed_during_the_wait) {
    const std::vector<int> signals = fatal_signals();
    // As many as the classic and real-time signals of the poorest system.
    ASSERT_GE(signals.size(), 18U);
    for (int signal_number : signals) {
        SCOPED_TRACE(testing::Message() << signal_number << " " << strsignal(signal_number));
        ChildSetup setup;
        setup.input = "2\n";
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.send(signal_number);
        int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.echoed(), key_forms(1));
    }
}

// A change to the terminal's mode, as a shell's own settings or another program
// might make while the program is stopped.
termios changed_by_a_shell(termios mode) {
    mode.c_cc[VKILL] = 0x0B;
    mode.c_oflag ^= ONLCR;
    return mode;
}

// Libraries are preloaded by LD_PRELOAD where the system's dynamic linker is an
// ELF one (Linux, the BSDs); macOS's takes DYLD_INSERT_LIBRARIES and other rules
// for interposing, and the tests that preload are skipped there.
#define SKIP_WITHOUT_PRELOADING()                                                      \
    if (!YCALC_PRELOADING) {                                                           \
        GTEST_SKIP() << "this system's dynamic linker does not preload by LD_PRELOAD"; \
    }

// A point for the preloaded stop_at: the nth call of call, with signal_number
// raised just before it takes effect, or just after; or just before, once the
// shell has taken the terminal.
enum class When {
    before,
    after,
    shell_took_the_terminal,
    shell_took_the_terminal_after_without_tostop,
    before_and_continued,
};
std::string stop_point(const char* call, int nth, int signal_number, When when = When::before) {
    const char* const words[] = {"", " after", " shell", " after shell notostop", " continued"};
    return std::string(call) + " " + std::to_string(nth) + " " + std::to_string(signal_number) +
           words[static_cast<int>(when)];
}

// The signals set as the program starts, as a script's trap or a launcher might.
struct SignalSetup {
    std::vector<int> ignored;
    std::vector<int> blocked;
};

// How a run starts: the program, the signals set first, and the environment it
// gets beside the test's.
struct RunSetup {
    const char* program = YCALC_PATH;
    SignalSetup signals;
    std::vector<std::pair<std::string, std::string>> environment;
};

std::function<int()> run_with(const RunSetup& run) {
    return [run] {
        for (int s : run.signals.ignored) {
            std::signal(s, SIG_IGN);
        }
        sigset_t mask{};
        sigemptyset(&mask);
        for (int s : run.signals.blocked) {
            sigaddset(&mask, s);
        }
        sigprocmask(SIG_BLOCK, &mask, nullptr);
        for (const auto& [name, value] : run.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        return run_program(run.program)();
    };
}

std::function<int()> run_with(const SignalSetup& signals) {
    return run_with(RunSetup{YCALC_PATH, signals, {}});
}

// The dynamically linked build of the program with libraries preloaded (a list
// separated by ":"), and more of the environment.
RunSetup preloaded(const std::string& libraries,
                   std::vector<std::pair<std::string, std::string>> environment = {},
                   const SignalSetup& signals = {}) {
    environment.emplace_back("LD_PRELOAD", libraries);
    // A sanitizer's run-time library wants to be loaded first.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    environment.emplace_back("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                                 ":verify_asan_link_order=0");
    return {YCALC_DYNAMIC_PATH, signals, environment};
}

std::function<int()> run_preloaded(const char* library) { return run_with(preloaded(library)); }

// A file the background probe writes to, empty until the program changes the
// mode of a terminal it is in the background of, or writes to it; and beside it
// the probe's mark that it was loaded, so that an empty log means something.
struct ProbeLog {
    std::string path;
    ProbeLog() {
        char name[] = "/tmp/ycalc-probe-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        path = name;
    }
    ~ProbeLog() {
        if (stop_point_expected) {
            EXPECT_TRUE(access(fired_path().c_str(), F_OK) == 0) << "the stop point never came";
        }
        unlink(path.c_str());
        unlink((path + ".loaded").c_str());
        unlink(fired_path().c_str());
    }
    ProbeLog(const ProbeLog&) = delete;
    ProbeLog& operator=(const ProbeLog&) = delete;
    ProbeLog(ProbeLog&&) = delete;
    ProbeLog& operator=(ProbeLog&&) = delete;
    [[nodiscard]] std::string text() const { return read_file(path); }
    // Where stop_at marks that its point came; stopped_at makes the mark
    // expected, and the log's end checks it.
    [[nodiscard]] std::string fired_path() const { return path + ".fired"; }
    mutable bool stop_point_expected = false;
    void clear() const { truncate(path.c_str(), 0); }
    [[nodiscard]] bool probe_loaded() const {
        return access((path + ".loaded").c_str(), F_OK) == 0;
    }
    // The lines of the writes that only undo key forms, which the program
    // makes from the background too, and the other lines.
    [[nodiscard]] int undoings() const { return split().first; }
    [[nodiscard]] std::string besides_undoings() const { return split().second; }

private:
    [[nodiscard]] std::pair<int, std::string> split() const {
        // As the probe shows them: CAN, which ends a form cut short, the
        // cursor saved and restored around kitty's pop, and the three undoings.
        const std::string_view parts[] = {"\\x18", "\\e7", "\\e[<u", "\\e[>4m", "\\e>", "\\e8"};
        constexpr std::string_view write_line = "write in the background: ";
        int undoings = 0;
        std::string other;
        std::istringstream lines(text());
        for (std::string line; std::getline(lines, line);) {
            std::string_view rest(line);
            bool undoing = rest.substr(0, write_line.size()) == write_line;
            rest.remove_prefix(undoing ? write_line.size() : 0);
            while (undoing && !rest.empty()) {
                const auto* part =
                    std::find_if(std::begin(parts), std::end(parts),
                                 [&](std::string_view p) { return rest.substr(0, p.size()) == p; });
                undoing = part != std::end(parts);
                rest.remove_prefix(undoing ? part->size() : 0);
            }
            if (undoing) {
                ++undoings;
            } else {
                other += line + "\n";
            }
        }
        return {undoings, other};
    }
};

// The program as a shell's job, with "2" on standard input; with
// shell_takes_the_terminal_back, under an interactive shell that takes the
// terminal back whenever the job stops.
ChildSetup shells_job(bool shell_takes_the_terminal_back = false) {
    ChildSetup setup;
    setup.input = "2\n";
    setup.job_control = true;
    setup.shell_takes_the_terminal_back = shell_takes_the_terminal_back;
    return setup;
}

// The dynamically linked program stopped at point by stop_at, with the
// background probe writing to log.
std::function<int()> stopped_at(const std::string& point, const ProbeLog& log,
                                const SignalSetup& signals = {}) {
    const std::string libraries = std::string(STOP_AT_PATH) + ":" + BACKGROUND_PROBE_PATH;
    log.stop_point_expected = true;
    return run_with(preloaded(libraries,
                              {{"YCALC_STOP_AT", point},
                               {"YCALC_STOP_AT_FIRED", log.fired_path()},
                               {"YCALC_PROBE_LOG", log.path}},
                              signals));
}

// Stopped as a shell's job, the program gives the terminal its mode back; a
// shell may change that mode meanwhile. Continued, it takes the changes it
// finds, switches the input modes off again and goes on waiting. SIGSTOP cannot
// be caught: the mode stays off while stopped, and what changed in it is taken
// all the same, but never the input modes that the wait itself switched off.
TEST(program, gives_the_terminal_back_while_stopped) {
    struct StopCase {
        const char* name = nullptr;
        int signal_number = 0;
        bool mode_back_while_stopped = false;
        SignalSetup signals{};
    };
    const StopCase cases[] = {
        {.name = "Ctrl+Z from another process",
         .signal_number = SIGTSTP,
         .mode_back_while_stopped = true},
        {.name = "SIGTTIN", .signal_number = SIGTTIN, .mode_back_while_stopped = true},
        {.name = "SIGTTOU", .signal_number = SIGTTOU, .mode_back_while_stopped = true},
        {.name = "SIGSTOP", .signal_number = SIGSTOP},
        // The wait then has no SIGCONT handler: the stop's own switches back.
        {.name = "Ctrl+Z, with SIGCONT ignored",
         .signal_number = SIGTSTP,
         .mode_back_while_stopped = true,
         .signals = {{SIGCONT}, {}}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        setup.job_control = true;
        // Not the wait's own 1 and 0: the mode put back must not take them from
        // the mode SIGSTOP left.
        setup.minimum = 4;
        setup.timeout = 2;
        TerminalChild child(setup, run_with(c.signals));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.send_to_foreground(c.signal_number);
        ASSERT_TRUE(child.wait_until_stopped());
        EXPECT_EQ(same_mode(child.mode(), child.mode_at_start()), c.mode_back_while_stopped);

        child.set_mode(changed_by_a_shell(child.mode()));
        child.send_to_foreground(SIGCONT);
        ASSERT_TRUE(child.wait_for_raw_mode());
        if (c.mode_back_while_stopped) {
            // Stopped a second time, it gives the terminal back again.
            child.send_to_foreground(c.signal_number);
            ASSERT_TRUE(child.wait_until_stopped());
            EXPECT_TRUE(same_mode(child.mode(), changed_by_a_shell(child.mode_at_start())));
            child.send_to_foreground(SIGCONT);
            ASSERT_TRUE(child.wait_for_raw_mode());
        }
        // Each stop it catches undoes the key forms and each continue asks
        // again; SIGSTOP's leave them asked, and the continue asks for nothing.
        expect_q_ends_the_wait(child, changed_by_a_shell(child.mode_at_start()),
                               c.mode_back_while_stopped ? 3 : 1);
    }
}

// Stopped in the middle of the switch: by a stop it catches (SIGTSTP, which
// puts the mode back first) as the modes go off, or by one it cannot (SIGSTOP)
// as the change is read back to see that it took. A shell changes flags the
// wait does not touch meanwhile and continues the program in the foreground.
// The wait switches the modes off from the mode as the shell left it, goes on
// waiting, and puts that mode back. (A SIGSTOP between the mode's read and its
// write is the one point where a change made meanwhile is lost: the write made
// once continued is of the mode read before.)
TEST(program, switches_from_the_mode_found_after_a_stop_during_the_switch) {
    SKIP_WITHOUT_PRELOADING()
    struct MidSwitchCase {
        std::string stop_at;
        bool mode_back_while_stopped = false;
        SignalSetup signals{};
        // A stop caught before the key forms are asked gives back nothing; one
        // caught after gives them back, and they are asked again once it goes on.
        int key_forms_times = 1;
    };
    const MidSwitchCase cases[] = {
        // As the modes go off: the stop is held off until the switch is done.
        {.stop_at = stop_point("tcsetattr", 1, SIGTSTP),
         .mode_back_while_stopped = true,
         .key_forms_times = 2},
        {.stop_at = stop_point("tcgetattr", 2, SIGSTOP)},  // as the change is read back
        // SIGTTOU held off as the mode is read, let through for the change:
        // its handler puts back and switches from the mode the shell left,
        // and the change decided on before is not made over it.
        {.stop_at = stop_point("tcgetattr", 1, SIGTTOU), .mode_back_while_stopped = true},
        // SIGTTOU once they are off: its handler runs before the read back.
        {.stop_at = stop_point("tcsetattr", 1, SIGTTOU, When::after),
         .mode_back_while_stopped = true},
        // The same where the caller ignores SIGCONT, which the wait then cannot
        // see pending: only the stop handler's own switch says it ran.
        {.stop_at = stop_point("tcsetattr", 1, SIGTTOU, When::after),
         .mode_back_while_stopped = true,
         .signals = {{SIGCONT}, {}}},
        // SIGTTOU as the change is read back, held off until the key forms'
        // write lets it through, and right before and right after that write:
        // its handler waits until the forms are counted, and gives them back.
        {.stop_at = stop_point("tcgetattr", 2, SIGTTOU),
         .mode_back_while_stopped = true,
         .key_forms_times = 2},
        {.stop_at = stop_point("write", 1, SIGTTOU),
         .mode_back_while_stopped = true,
         .key_forms_times = 2},
        {.stop_at = stop_point("write", 1, SIGTTOU, When::after),
         .mode_back_while_stopped = true,
         .key_forms_times = 2},
        // Nor does any handler switch after a SIGSTOP there: the switch itself
        // is done again.
        {.stop_at = stop_point("tcgetattr", 2, SIGSTOP), .signals = {{SIGCONT}, {}}},
    };
    for (const MidSwitchCase& c : cases) {
        SCOPED_TRACE(c.stop_at);
        ChildSetup setup;
        setup.input = "2\n";
        setup.job_control = true;
        TerminalChild child(
            setup, run_with(preloaded(STOP_AT_PATH, {{"YCALC_STOP_AT", c.stop_at}}, c.signals)));
        ASSERT_TRUE(child.wait_until_stopped());
        EXPECT_EQ(same_mode(child.mode(), child.mode_at_start()), c.mode_back_while_stopped);
        termios changed = changed_by_a_shell(child.mode());
        changed.c_lflag ^= ECHOK;
        changed.c_iflag ^= IMAXBEL;
        child.set_mode(changed);
        child.send_to_foreground(SIGCONT);
        ASSERT_TRUE(child.wait_for_raw_mode());
        EXPECT_EQ(child.mode().c_cc[VKILL], 0x0B);
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        termios expected = changed_by_a_shell(child.mode_at_start());
        expected.c_lflag ^= ECHOK;
        expected.c_iflag ^= IMAXBEL;
        EXPECT_TRUE(same_mode(child.mode(), expected));
        EXPECT_EQ(child.echoed(), key_forms(c.key_forms_times));
    }
}

// The mode a shell's line editor sets while it reads a command (bash's
// readline): no line editing, no echo, no CR to NL.
termios line_editors(termios mode) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    return mode;
}

// What a shell does with a job that something else stopped: it takes the
// terminal and sets its line editor's mode, continues the job in the
// background, and once the job stops there (on its read, or to put its mode
// back) brings it back with fg, which gives the job its mode again. The job
// leaves the line editor's mode alone meanwhile.
void continue_in_the_background_then_bring_back(TerminalChild& child) {
    const termios shells = line_editors(child.mode_at_start());
    child.set_mode(shells);
    child.resume_in_background();
    ASSERT_TRUE(child.wait_until_stopped());
    EXPECT_TRUE(same_mode(child.mode(), shells));
    child.set_mode(child.mode_at_start());  // as fg leaves it
    child.resume_in_foreground();
}

// The program with "2" on standard input, as a job a shell starts in the
// background.
ChildSetup background_job() {
    ChildSetup setup;
    setup.input = "2\n";
    setup.job_control = true;
    setup.start_in_background = true;
    return setup;
}

// Runs the job once the terminal has its shell's line editor's mode, as it does
// while a job started with & runs.
std::function<int()> beside_a_line_editor(const std::function<int()>& job) {
    return [job] {
        std::signal(SIGTTOU, SIG_IGN);
        termios mode{};
        const int tty = open("/dev/tty", O_RDWR);
        tcgetattr(tty, &mode);
        mode = line_editors(mode);
        tcsetattr(tty, TCSANOW, &mode);
        close(tty);
        std::signal(SIGTTOU, SIG_DFL);
        return job();
    };
}

// How many times text occurs in written.
int occurrences(std::string_view written, std::string_view text) {
    int count = 0;
    for (auto at = written.find(text); at != std::string_view::npos;
         at = written.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// Stopped by a stop it cannot catch at any call of the switch or of the
// putting back, before it or after it, as a storm of SIGSTOP and SIGCONT from
// another process would: the shell takes the terminal and sets its line
// editor's mode, and continues the job in the background. Whatever the job had
// done before the stop, it then neither sets the terminal's mode nor writes to
// it (the probe records either) but to give back the key forms it asked, which
// would garble the shell's keys, and stops again, on its read or to put back
// what it changed; fg brings it back with the job's mode, which it puts back
// after the key, never the line editor's, and the key forms asked are given
// back once each.
TEST(program, only_gives_the_key_forms_back_from_the_background_after_a_stop_at_any_call) {
    SKIP_WITHOUT_PRELOADING()
    ASSERT_NE(std::string(BACKGROUND_PROBE_PATH), "");
    struct PointCase {
        std::string point;
        bool at_the_end = false;  // in the putting back, once q was typed
    };
    const std::vector<PointCase> cases = {
        // The start: before the foreground is asked for, before the mode is
        // read, before it is set, before it is read back, and before the
        // decoder asks what the terminal sends.
        {stop_point("tcgetpgrp", 1, SIGSTOP)},
        {stop_point("tcgetattr", 1, SIGSTOP)},
        {stop_point("tcsetattr", 1, SIGSTOP)},
        {stop_point("tcgetattr", 2, SIGSTOP)},
        {stop_point("tcgetattr", 3, SIGSTOP)},
        // The switch: after the foreground is first asked, after the mode is
        // read, set and read back, after the foreground is asked again before
        // the key forms are written, and after they are.
        {stop_point("tcgetpgrp", 1, SIGSTOP, When::after)},
        {stop_point("tcgetattr", 1, SIGSTOP, When::after)},
        {stop_point("tcsetattr", 1, SIGSTOP, When::after)},
        {stop_point("tcgetattr", 2, SIGSTOP, When::after)},
        {stop_point("tcgetpgrp", 2, SIGSTOP, When::after)},
        {stop_point("write", 1, SIGSTOP, When::after)},
        // The putting back: after the foreground is asked, and asked again
        // before the key forms are given back, after they are, and after the
        // mode is set. (Inside the write itself, before the driver takes it,
        // is the one point no program can guard: the driver takes a write
        // from the background.)
        {.point = stop_point("tcgetpgrp", 3, SIGSTOP, When::after), .at_the_end = true},
        {.point = stop_point("tcgetpgrp", 4, SIGSTOP, When::after), .at_the_end = true},
        {.point = stop_point("write", 2, SIGSTOP, When::after), .at_the_end = true},
        {.point = stop_point("tcsetattr", 2, SIGSTOP, When::after), .at_the_end = true},
        // Ctrl+Z, held off, between the change of the mode and its read back,
        // with the shell quicker: the job's other processes (a subshell, a
        // pipeline's other end) stop at once, and the shell takes the terminal
        // and sets its own mode. The mode read back is the shell's, and says
        // nothing of the change: the wait does not take it for refused.
        {stop_point("tcgetattr", 2, SIGTSTP, When::shell_took_the_terminal)},
        // The shell takes the terminal right before the key forms are written,
        // as they are asked and as they are given back, and stops background
        // writers: the driver refuses the write and stops the program, and the
        // forms are counted as neither asked nor given back.
        {stop_point("write", 1, 0, When::shell_took_the_terminal)},
        // The shell takes the terminal once the switch has read back its
        // change, right before the look that comes before the request, and
        // lets background writers write: the wait asks for nothing from the
        // background.
        {stop_point("tcgetattr", 2, 0, When::shell_took_the_terminal_after_without_tostop)},
        {.point = stop_point("write", 2, 0, When::shell_took_the_terminal), .at_the_end = true},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.point);
        ProbeLog log;
        TerminalChild child(shells_job(true), stopped_at(c.point, log));
        if (c.at_the_end) {
            ASSERT_TRUE(child.wait_for_raw_mode());
            child.type("q");
        }
        ASSERT_TRUE(child.wait_until_stopped());
        continue_in_the_background_then_bring_back(child);
        if (!c.at_the_end) {
            ASSERT_TRUE(child.wait_for_raw_mode());
            child.type("q");
        }
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_TRUE(log.probe_loaded());
        EXPECT_EQ(log.besides_undoings(), "");
        const std::string written = child.echoed();
        EXPECT_GE(occurrences(written, "\x1b[>1u"), 1) << written;
        EXPECT_EQ(occurrences(written, "\x1b[>1u"), occurrences(written, "\x1b[<u")) << written;
        EXPECT_EQ(occurrences(written, "\x1b="), occurrences(written, "\x1b>")) << written;
    }
}

// Started in the background, while the shell's line editor has the terminal,
// the program leaves the terminal's mode alone, whatever SIGTTOU is set to (a
// preloaded probe records any change it makes there): it reads as any
// background reader does, and is stopped until a shell brings it to the
// foreground; continued in the background, it is stopped again. In the
// foreground it takes the terminal with the mode fg gives it, waits, and puts
// that mode back, not the line editor's it saw first.
TEST(program, leaves_the_terminal_alone_until_brought_to_the_foreground) {
    struct BackgroundCase {
        const char* name = nullptr;
        SignalSetup signals{};
        int times_continued_in_background = 0;
    };
    const BackgroundCase cases[] = {
        {"as a shell starts it", {}, 0},
        {"SIGTTOU ignored", {{SIGTTOU}, {}}, 0},
        {"SIGTTOU blocked", {{}, {SIGTTOU}}, 0},
        {"continued in the background first", {}, 2},
        {"SIGTTOU ignored, continued in the background first", {{SIGTTOU}, {}}, 1},
    };
    for (const BackgroundCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeLog log;
        const RunSetup run =
            YCALC_PRELOADING
                ? preloaded(BACKGROUND_PROBE_PATH, {{"YCALC_PROBE_LOG", log.path}}, c.signals)
                : RunSetup{YCALC_PATH, c.signals, {}};
        TerminalChild child(background_job(), beside_a_line_editor(run_with(run)));
        const termios shells = line_editors(child.mode_at_start());
        ASSERT_TRUE(child.wait_until_stopped());
        EXPECT_TRUE(same_mode(child.mode(), shells));
        for (int i = 0; i < c.times_continued_in_background; ++i) {
            child.resume_in_background();
            ASSERT_TRUE(child.wait_until_stopped());
            EXPECT_TRUE(same_mode(child.mode(), shells));
        }
        child.set_mode(child.mode_at_start());  // as fg leaves it
        child.resume_in_foreground();
        ASSERT_TRUE(child.wait_for_raw_mode());
        expect_q_ends_the_wait(child, child.mode_at_start(), 1);  // none from the background
        if (YCALC_PRELOADING) {  // elsewhere the modes alone show it
            EXPECT_TRUE(log.probe_loaded());
            EXPECT_EQ(log.text(), "");
        }
    }
}

// A stop the wait caught (SIGTSTP) and fg, then one it cannot catch (SIGSTOP),
// with the mode changed by a shell while stopped, and fg from a shell that
// gives back a mode of its own (line editing on): each time the wait switches
// the input modes off again, so that the key needs no Enter, and at the end it
// puts back the mode as the shell last changed it.
TEST(program, switches_again_after_every_stop_and_fg) {
    TerminalChild child(shells_job(true), run_program(YCALC_PATH));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.send_to_foreground(SIGTSTP);
    ASSERT_TRUE(child.wait_until_stopped());
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    child.resume_in_foreground();
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.send_to_foreground(SIGSTOP);
    ASSERT_TRUE(child.wait_until_stopped());
    const termios shells = changed_by_a_shell(child.mode_at_start());
    child.set_mode(shells);
    child.resume_in_foreground();
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), shells));
}

// Stopped at the end of the wait, after the key was read, just before it asks
// whether it has the foreground to put the mode back, or just before it sets
// the mode, then continued in the background: it leaves the shell's mode alone,
// gives back the key forms it still has asked (nothing else is written from
// there), and is stopped (SIGTTOU) until it is brought back, and then puts the
// mode back and gives the key. A SIGCONT that comes as the mode is put back switches
// nothing off again.
TEST(program, puts_the_mode_back_and_gives_the_key_after_a_stop_at_the_end) {
    SKIP_WITHOUT_PRELOADING()
    struct EndCase {
        std::string stop_at;
        bool shell_continues_in_background = false;
        bool stopped_in_the_foreground = false;
        bool orphaned = false;  // no shell waits: the kernel discards its stops
    };
    const EndCase cases[] = {
        // The switch asks for the foreground twice (before it sets the mode,
        // before it writes the key forms), and the putting back as well.
        {.stop_at = stop_point("tcgetpgrp", 3, SIGSTOP), .shell_continues_in_background = true},
        {.stop_at = stop_point("tcsetattr", 2, SIGSTOP), .shell_continues_in_background = true},
        {.stop_at = stop_point("tcgetattr", 4, SIGCONT, When::after)},  // no stop
        // SIGTTOU as the mode is put back: its handler puts the mode back, stops,
        // and once continued switches the modes off again, so the putting back
        // is done once more.
        {.stop_at = stop_point("tcsetattr", 2, SIGTTOU, When::after),
         .stopped_in_the_foreground = true},
        // The same in a process group that no shell waits for: the handler's
        // stop is discarded, so no SIGCONT tells of it, and only the count of
        // switches shows that the mode was switched off again meanwhile.
        {.stop_at = stop_point("tcsetattr", 2, SIGTTOU, When::after), .orphaned = true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.stop_at);
        ProbeLog log;
        ChildSetup setup = shells_job(c.shell_continues_in_background);
        setup.job_control = !c.orphaned;
        TerminalChild child(setup, stopped_at(c.stop_at, log));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        if (c.shell_continues_in_background) {
            ASSERT_TRUE(child.wait_until_stopped());
            continue_in_the_background_then_bring_back(child);
        }
        if (c.stopped_in_the_foreground) {
            ASSERT_TRUE(child.wait_until_stopped());
            child.send_to_foreground(SIGCONT);
        }
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_TRUE(log.probe_loaded());
        EXPECT_EQ(log.besides_undoings(), "");
    }
}

// Ctrl+Z's SIGTSTP, and a SIGCONT that comes while its handler is still putting
// the mode back, or once it has, right before it stops the program (a shell
// that saw the job's other processes stop, and was told fg at once): the job
// was brought back before the program stopped, so it does not stop, which
// would throw the SIGCONT away and leave it stopped for good; it switches the
// modes off again and goes on waiting.
TEST(program, goes_on_waiting_when_continued_before_its_stop_is_made) {
    SKIP_WITHOUT_PRELOADING()
    // As the mode is put back, between the putting back and the stop handler's
    // letting SIGCONT through to its counter, and right before the stop.
    for (const std::string& point : {stop_point("tcsetattr", 2, SIGCONT, When::after),
                                     stop_point("sigaction", 2, SIGCONT, When::after),
                                     stop_point("kill", 1, SIGCONT, When::before)}) {
        SCOPED_TRACE(point);
        ProbeLog log;
        TerminalChild child(shells_job(), stopped_at(point, log));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.send_to_foreground(SIGTSTP);
        // Asked, given back by the handler, asked again once it goes on.
        ASSERT_TRUE(child.wait_for_echo(key_forms(1) + std::string(key_forms_asked)));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    }
}

// A SIGTTOU from another process during the key forms' write, whose handling
// the wait puts off until the forms are counted, then a stop and a continue
// (the continue pending): the continue stands for the stop put off, and is
// not thrown away by it, which would leave the job stopped with nobody to
// continue it. The wait goes on, and ends with its key.
TEST(program, goes_on_waiting_when_continued_during_the_key_forms_write) {
    SKIP_WITHOUT_PRELOADING()
    ProbeLog log;
    TerminalChild child(
        shells_job(), stopped_at(stop_point("write", 1, SIGTTOU, When::before_and_continued), log));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    const std::string written = child.echoed();
    EXPECT_EQ(occurrences(written, "\x1b[>1u"), occurrences(written, "\x1b[<u")) << written;
}

// The same Ctrl+Z as the mode is put back after the key, with the shell
// quicker: the mode read back is the shell's, which says nothing of the
// putting back. The program stops once the Ctrl+Z is let through, and ends
// with its key when continued, leaving the shell its mode.
TEST(program, ends_with_its_key_when_the_shell_takes_the_terminal_as_the_mode_is_put_back) {
    SKIP_WITHOUT_PRELOADING()
    ProbeLog log;
    TerminalChild child(
        shells_job(true),
        stopped_at(stop_point("tcgetattr", 4, SIGTSTP, When::shell_took_the_terminal), log));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    ASSERT_TRUE(child.wait_until_stopped());
    const termios shells = child.mode();
    EXPECT_FALSE(same_mode(shells, child.mode_at_start()));
    child.resume_in_foreground();
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), shells));
    EXPECT_TRUE(log.probe_loaded());
    EXPECT_EQ(log.text(), "");
}

// Where SIGTTOU cannot stop the program (the caller ignores it), the driver no
// longer refuses a background change of the mode: stopped after it gave the key
// forms back and continued in the background, the program looks again before it
// sets the mode, finds another job at the terminal, and ends leaving that job's
// mode alone.
TEST(program, leaves_the_shells_mode_where_sigttou_cannot_stop_it) {
    SKIP_WITHOUT_PRELOADING()
    ProbeLog log;
    TerminalChild child(shells_job(true), stopped_at(stop_point("write", 2, SIGSTOP, When::after),
                                                     log, {{SIGTTOU}, {}}));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    ASSERT_TRUE(child.wait_until_stopped());
    const termios shells = line_editors(child.mode_at_start());
    child.set_mode(shells);
    child.resume_in_background();
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), shells));
    EXPECT_TRUE(log.probe_loaded());
    EXPECT_EQ(log.text(), "");
}

// Stopped by SIGSTOP within a key press (Esc, before its pause ends) and
// continued in the background: the press ends there, but the wait does not end
// the program with the mode still the wait's. It gives the key forms back from
// the background, is stopped (SIGTTOU) until brought back, and then asks for
// them again, puts the mode back and gives the key.
TEST(program, gives_the_key_after_a_stop_within_a_key_press_once_brought_back) {
    TerminalChild child(shells_job(true), run_program(YCALC_PATH));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("\x1b");
    ASSERT_TRUE(child.wait_until_read());
    child.send_to_foreground(SIGSTOP);
    ASSERT_TRUE(child.wait_until_stopped());
    continue_in_the_background_then_bring_back(child);
    EXPECT_EQ(exit_code(child.wait()), 27);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    EXPECT_EQ(child.echoed(), key_forms(2));
}

// Whether the words of stty -a's report include every one of the flags, each
// on (no "-" before it).
bool flags_on(const std::string& report, const std::vector<std::string>& flags) {
    std::vector<std::string> words;
    std::string word;
    for (char ch : report + " ") {
        if (ch == ' ' || ch == '\n' || ch == ';') {
            words.push_back(word);
            word.clear();
        } else {
            word += ch;
        }
    }
    for (const std::string& flag : flags) {
        if (std::find(words.begin(), words.end(), flag) == words.end()) {
            return false;
        }
    }
    return true;
}

// An interactive shell on the terminal, with job control, a plain prompt, no
// history and no start-up files (bash reads its own without --norc and
// --noprofile; dash reads only what ENV names): the terminal is its standard
// input, output and error.
std::function<int()> interactive_shell(const char* path) {
    return [path] {
        const int tty = open("/dev/tty", O_RDWR);
        dup2(tty, STDOUT_FILENO);
        dup2(tty, STDERR_FILENO);
        close(tty);
        setenv("PS1", "$ ", 1);
        setenv("HISTFILE", "/dev/null", 1);
        setenv("TERM", "dumb", 1);
        unsetenv("ENV");
        if (std::string_view(path).find("bash") != std::string_view::npos) {
            execl(path, path, "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
        }
        execl(path, path, "-i", static_cast<char*>(nullptr));
        return 127;
    };
}

// Whether the job a shell started has the terminal, in the wait's mode, within
// a few seconds: keys go to it only then, not while a handler's brief switch
// shows that mode with the shell in the foreground still.
bool job_waits(TerminalChild& child) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (child.wait_for_raw_mode() && child.foreground() != child.pid()) {
            return true;
        }
        child.pause(1ms);
    }
    return false;
}

// What a shell's terminal has shown, read as it comes.
struct Screen {
    TerminalChild& child;
    std::string text;
    // Waits until the screen shows text after from; false if it does not
    // within a few seconds.
    bool wait_for(std::string_view wanted, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (text.find(wanted, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            child.pause(1ms);
            text += child.echoed();
        }
        return true;
    }
};

// A real interactive bash, whose line editor has the terminal (no line
// editing, no echo, no CR to NL) while a job started with & runs. The job
// starts the program, whose wait begins in the background and is stopped by its
// read; fg brings it back, a key ends it, and the job goes on with the mode fg
// gave it: a later command reads lines with echo, as a script's read would.
TEST(program, leaves_a_job_of_bash_its_mode_when_the_wait_begins_in_the_background) {
    if (access("/bin/bash", X_OK) != 0) {
        GTEST_SKIP() << "no /bin/bash";
    }
    char folder[] = "/tmp/ycalc-bash-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string report = std::string(folder) + "/report";
    ChildSetup setup;
    setup.input_from_terminal = true;
    TerminalChild child(setup, interactive_shell("/bin/bash"));
    Screen screen{child, {}};
    ASSERT_TRUE(screen.wait_for("$ "));
    child.type("set -b\r");  // say at once that a job stopped
    // The job starts the program once the line editor has the terminal.
    child.type(std::string("(until stty -a | grep -q -- -icanon; do sleep 0.01; done; echo 2 | ") +
               YCALC_PATH + " >/dev/null; stty -a >" + report + ".new; mv " + report + ".new " +
               report + ") &\r");
    ASSERT_TRUE(screen.wait_for("Stopped"));
    child.type("fg\r");
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (access(report.c_str(), R_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        child.pause(1ms);
    }
    const std::string text = read_file(report);
    EXPECT_TRUE(flags_on(text, {"icanon", "echo", "icrnl"})) << text;
    child.type("exit\r");
    child.wait();
    unlink(report.c_str());
    rmdir(folder);
}

// A terminal that takes no output for a while (Scroll Lock, a serial line's
// flow control, an emulator that hangs) does not hold the wait up: a key or a
// signal that ends the program ends it at once, with the mode put back. What
// the terminal does not take at once is given up, and a key form it did not
// take is not counted as asked: once it takes output again it receives
// nothing more than the forms written while it took them, each whole.
TEST(program, ends_the_wait_while_the_terminal_takes_no_output) {
    struct SuspendCase {
        const char* name = nullptr;
        bool suspended_from_the_start = false;
        int signal_number = 0;  // sent instead of typing q
        int status = 0;
    };
    const SuspendCase cases[] = {
        {.name = "suspended during the wait, then q", .status = 113},
        {.name = "suspended during the wait, then SIGTERM",
         .signal_number = SIGTERM,
         .status = -1000},
        {.name = "suspended before the wait, then q",
         .suspended_from_the_start = true,
         .status = 113},
    };
    for (const SuspendCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        setup.output_suspended = c.suspended_from_the_start;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_raw_mode());
        if (!c.suspended_from_the_start) {
            ASSERT_TRUE(child.wait_for_echo(key_forms_asked));
            child.suspend_output();
        }
        if (c.signal_number != 0) {
            child.send(c.signal_number);
        } else {
            child.type("q");
        }
        // A child still waiting is killed. Not const: macOS's and FreeBSD's
        // wait macros cast the status's address to int *.
        int status = child.wait();
        EXPECT_EQ(exit_code(status), c.status);
        if (c.signal_number != 0) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
        }
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        // Nothing more: the forms given back were refused, and the ones asked
        // from the start were too, and so are not given back.
        child.resume_output();
        EXPECT_EQ(child.echoed(), "");
        EXPECT_EQ(child.unread_input(), "");
    }
}

// A terminal that another process keeps busy, imitated by a preloaded library:
// every write that does not wait is refused. The key forms are written in
// turn, asked and given back once; where the terminal stalls as a write in
// turn begins, that write gives up after a second. Where the terminal takes
// no output once the forms are asked, the undoing waits no more than a second,
// and the key ends the wait: the write in turn left the descriptor as it was.
// A caller's alarm pending across the wait (set before the program started:
// alarms outlive exec) still goes off, though the writes in turn bound
// themselves with alarms of their own: the program dies by it, with the mode
// put back.
TEST(program, writes_the_key_forms_in_turn_where_the_terminal_is_busy) {
    SKIP_WITHOUT_PRELOADING()
    const RunSetup busy = preloaded(BUSY_TERMINAL_PATH);
    const KeyCase q[] = {{"q", {{"q", 0ms}}, 113}};
    ChildSetup setup;
    setup.input = "2\n";
    expect_key_runs(q, setup, run_with(busy));
    {
        SCOPED_TRACE("the output suspended during the wait");
        TerminalChild child(setup, run_with(busy));
        ASSERT_TRUE(child.wait_for_raw_mode());
        ASSERT_TRUE(child.wait_for_echo(key_forms_asked));
        child.suspend_output();
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        child.resume_output();
    }
    {
        // The terminal stops taking output as a write in turn begins: each
        // waits a second at most, and the wait ends with its key, the key
        // forms neither asked nor given back.
        SCOPED_TRACE("the terminal stalled as well");
        TerminalChild child(
            setup, run_with(preloaded(BUSY_TERMINAL_PATH, {{"YCALC_BUSY_TERMINAL_STALLS", "1"}})));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.echoed(), "");
    }
    TerminalChild child(setup, [&] {
        alarm(2);
        return run_with(busy)();
    });
    ASSERT_TRUE(child.wait_for_raw_mode());
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGALRM);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    EXPECT_EQ(child.echoed(), key_forms(1));
}

// The lines of text that are modes as stty -g writes them: hexadecimal numbers
// and colons.
std::vector<std::string> saved_modes(const std::string& text) {
    std::vector<std::string> modes;
    std::string line;
    for (const char ch : text + "\n") {
        if (ch != '\r' && ch != '\n') {
            line += ch;
            continue;
        }
        if (std::count(line.begin(), line.end(), ':') > 10 &&
            line.find_first_not_of("0123456789abcdef:") == std::string::npos) {
            modes.push_back(line);
        }
        line.clear();
    }
    return modes;
}

// Ctrl+Z's SIGTSTP, sent by another process to a job in which the program runs
// under a subshell: the subshell stops at once, and the shell takes the
// terminal back while the program's handler is still putting the mode back.
// Whichever comes first, the program stops once, and the shell's prompt gets
// the terminal back as it needs it: the key forms given back, from the
// background if need be, and the mode the shell sets (bash's line editor) or,
// where it sets none (dash), the mode before the job, put back by the program
// from the background if the wait's is still there. Nothing else is done from
// the background. After fg and q the job goes on with the exit status 113 and
// the mode it had, and the key forms are given back as often as they were
// asked. Many runs, since the outcome depends on which process the scheduler
// runs first; under real bash and dash.
TEST(program, stops_once_and_gives_the_terminal_back_when_a_shell_stops_its_job) {
    SKIP_WITHOUT_PRELOADING()
    constexpr int runs = 100;
    for (const char* shell : {"/bin/bash", "/bin/dash"}) {
        SCOPED_TRACE(shell);
        if (access(shell, X_OK) != 0) {
            std::printf("no %s: its runs are left out\n", shell);
            continue;
        }
        ProbeLog log;
        ChildSetup setup;
        setup.input_from_terminal = true;
        TerminalChild child(setup, interactive_shell(shell));
        Screen screen{child, {}};
        ASSERT_TRUE(screen.wait_for("$ "));
        // The program's environment as preloaded() gives it, in the words of
        // the shell's command.
        std::string environment;
        for (const auto& [name, value] :
             preloaded(BACKGROUND_PROBE_PATH, {{"YCALC_PROBE_LOG", log.path}}).environment) {
            environment.append(name).append("='").append(value).append("' ");
        }
        const std::string job = "stty -g; (echo 2 | " + environment + YCALC_DYNAMIC_PATH +
                                " >/dev/null; echo \"st=$?\"; stty -g)\n";
        const termios prompts_mode = child.mode();
        int undoings = 0;
        int modes_put_back = 0;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(run);
            const std::size_t from = screen.text.size();
            child.type(job);
            ASSERT_TRUE(job_waits(child));
            child.send_to_foreground(SIGTSTP);
            ASSERT_TRUE(screen.wait_for("Stopped", from));
            ASSERT_TRUE(screen.wait_for("$ ", screen.text.find("Stopped", from)));
            // The prompt has its mode again: the shell's own (bash's line
            // editor), or where the shell sets none (dash) the one before the
            // job, which the program then puts back from the background. And
            // the key forms are not left asked while the shell reads its keys.
            const auto given_back = [&] {
                const std::string_view stopped = std::string_view(screen.text).substr(from);
                return occurrences(stopped, "\x1b[>1u") == occurrences(stopped, "\x1b[<u");
            };
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            while (!(same_mode(child.mode(), prompts_mode) && given_back()) &&
                   std::chrono::steady_clock::now() < deadline) {
                child.pause(1ms);
                screen.text += child.echoed();
            }
            EXPECT_TRUE(same_mode(child.mode(), prompts_mode));
            EXPECT_TRUE(given_back()) << screen.text.substr(from);
            child.type("fg\n");
            // Where the job does not wait, what it showed instead.
            const auto shown_by_the_job = [&] {
                static_cast<void>(screen.wait_for("st=", from));
                return screen.text.substr(from);
            };
            ASSERT_TRUE(job_waits(child)) << shown_by_the_job();
            child.type("q");
            ASSERT_TRUE(screen.wait_for("st=113", from));
            const std::size_t status = screen.text.find("st=113", from);
            ASSERT_TRUE(screen.wait_for("$ ", status));
            // The mode before the job, and after it: the stty -g lines.
            const std::string shown = screen.text.substr(from);
            const std::vector<std::string> modes = saved_modes(shown);
            ASSERT_EQ(modes.size(), 2U) << shown;
            EXPECT_EQ(modes[0], modes[1]);
            // Asked at the start, and again after each stop that gave them
            // back; given back as many times.
            const int asked = occurrences(shown, "\x1b[>1u");
            EXPECT_GE(asked, 1);
            EXPECT_EQ(occurrences(shown, "\x1b[<u"), asked);
            EXPECT_EQ(occurrences(shown, "\x1b="), occurrences(shown, "\x1b>"));
            // From the background, only the undoing of the key forms and the
            // putting back of the mode before the job.
            EXPECT_TRUE(log.probe_loaded());
            const std::string other = log.besides_undoings();
            constexpr std::string_view mode_set = "tcsetattr in the background\n";
            const int put_back = occurrences(other, mode_set);
            EXPECT_EQ(other.size(), static_cast<std::size_t>(put_back) * mode_set.size()) << other;
            undoings += log.undoings();
            modes_put_back += put_back;
            log.clear();
        }
        // Which process the scheduler runs first decides how often the
        // program finds the shell already at the terminal: the counts are
        // shown, no rate is asked for.
        std::printf(
            "%s: of %d runs, %d gave the key forms back and %d put the mode back from the "
            "background\n",
            shell, runs, undoings, modes_put_back);
        child.type("exit\n");
        child.wait();
    }
}

// What a terminal flooded by another writer shows, read as fast as it comes by
// a thread of its own and kept without the flood's bytes (X, CR and LF).
class FloodedScreen {
public:
    explicit FloodedScreen(TerminalChild& child)
        : reader_([this, &child] {
              while (!done_) {
                  std::string got = child.echoed_some();
                  std::erase_if(got, [](char ch) { return ch == 'X' || ch == '\r' || ch == '\n'; });
                  const std::lock_guard<std::mutex> lock(mutex_);
                  kept_ += got;
              }
          }) {}
    ~FloodedScreen() {
        done_ = true;
        reader_.join();
    }
    FloodedScreen(const FloodedScreen&) = delete;
    FloodedScreen& operator=(const FloodedScreen&) = delete;
    FloodedScreen(FloodedScreen&&) = delete;
    FloodedScreen& operator=(FloodedScreen&&) = delete;

    std::string text() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return kept_;
    }
    // Waits until what was kept shows wanted after from; false if it does not
    // within a few seconds.
    bool wait_for(std::string_view wanted, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (text().find(wanted, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::string kept_;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

// Another job of the shell writes to the terminal the whole time, as a build
// started with & or a tail -f does: yes, which keeps the terminal busy with
// its own writes nearly all the time, and a shell loop of short writes. The
// key forms still reach the terminal, asked and given back once each, at the
// end of the wait and before a stop, and the job ends with its key.
TEST(program, gives_the_key_forms_back_while_another_job_writes_to_the_terminal) {
    if (access("/bin/bash", X_OK) != 0) {
        GTEST_SKIP() << "no /bin/bash";
    }
    constexpr int runs = 5;
    for (const char* writer : {"yes X", "while :; do echo X; done"}) {
        SCOPED_TRACE(writer);
        ChildSetup setup;
        setup.input_from_terminal = true;
        TerminalChild child(setup, interactive_shell("/bin/bash"));
        FloodedScreen screen(child);
        ASSERT_TRUE(screen.wait_for("$ "));
        child.type(std::string(writer) + " &\n");
        const std::string job =
            std::string("(echo 2 | ") + YCALC_PATH + " >/dev/null; echo \"st=$?\")\n";
        // Asked at least so many times since from, and given back as often;
        // waited for a while, since the shell shows that the job stopped as
        // soon as its subshell has, while the program may still be putting
        // back (or, where the shell took the terminal first, asks nothing).
        const auto balanced = [&](std::size_t from, int asked_at_least) {
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            for (;;) {
                const std::string shown = screen.text().substr(from);
                if (occurrences(shown, "\x1b[>1u") >= asked_at_least &&
                    occurrences(shown, "\x1b[>1u") == occurrences(shown, "\x1b[<u") &&
                    occurrences(shown, "\x1b[>4;2m") == occurrences(shown, "\x1b[>4m") &&
                    occurrences(shown, "\x1b=") == occurrences(shown, "\x1b>")) {
                    return true;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    return false;
                }
                child.pause(1ms);
            }
        };
        for (const bool stopped : {false, true}) {
            for (int run = 0; run < runs; ++run) {
                SCOPED_TRACE(stopped ? "stopped, then fg" : "to the end");
                SCOPED_TRACE(run);
                const std::size_t from = screen.text().size();
                child.type(job);
                ASSERT_TRUE(job_waits(child));
                if (stopped) {
                    child.send_to_foreground(SIGTSTP);
                    ASSERT_TRUE(screen.wait_for("Stopped", from));
                    ASSERT_TRUE(screen.wait_for("$ ", screen.text().find("Stopped", from)));
                    EXPECT_TRUE(balanced(from, 0)) << screen.text().substr(from);
                    child.type("fg\n");
                    ASSERT_TRUE(job_waits(child));
                }
                child.type("q");
                ASSERT_TRUE(screen.wait_for("st=113", from)) << screen.text().substr(from);
                EXPECT_TRUE(balanced(from, 1)) << screen.text().substr(from);
            }
        }
        child.type("kill %1; exit\n");
        child.wait();
    }
}

// A terminal that takes only part of a write (its buffer nearly full): a key
// form it did not take whole is not counted as asked, nor given back, and one
// cut inside its sequence is ended by a CAN before anything more is written,
// so that the terminal does not swallow what follows into it.
TEST(program, counts_only_the_key_forms_the_terminal_takes_whole) {
    SKIP_WITHOUT_PRELOADING()
    struct ShortCase {
        const char* name = nullptr;
        const char* short_write = nullptr;  // the how-manieth write, the bytes taken
        std::string received;
    };
    const ShortCase cases[] = {
        // Refused at once while another process writes: tried again.
        {.name = "the request refused once", .short_write = "1 -1", .received = key_forms(1)},
        {.name = "the request cut inside kitty's push",
         .short_write = "1 3",
         .received = "\x1b[>\x18"},
        {.name = "the request cut after kitty's push",
         .short_write = "1 5",
         .received = "\x1b[>1u\0337\x1b[<u\0338"},
        {.name = "the request cut inside modifyOtherKeys",
         .short_write = "1 8",
         .received = "\x1b[>1u\x1b[>\x18\0337\x1b[<u\0338"},
        // Nothing more is written after it: the terminal is left inside the
        // pop, which swallows the shell's next bytes into it.
        {.name = "the undoing cut inside kitty's pop",
         .short_write = "2 4",
         .received = "\x1b[>1u\x1b[>4;2m\x1b=\0337\x1b["},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        TerminalChild child(
            setup, run_with(preloaded(SHORT_WRITE_PATH, {{"YCALC_SHORT_WRITE", c.short_write}})));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.echoed(), c.received);
    }
}

// Stopped by SIGSTOP, which cannot be caught, the program keeps the wait's mode
// and key forms; the shell takes the terminal and sets its own mode, then
// continues the program in the background, where reading is refused: the wait
// gives -1, and gives the key forms back from there, since the shell reads its
// keys meanwhile, but with its mode still to put back it does not end there. As
// a background program that sets its terminal's mode, it is stopped until it
// is brought back, and only then puts back the mode fg gave it.
TEST(program, gives_the_key_forms_back_at_once_when_the_wait_ends_in_the_background) {
    ChildSetup setup;
    setup.input = "2\n";
    setup.job_control = true;
    setup.shell_takes_the_terminal_back = true;
    TerminalChild child(setup, run_with({{SIGTTIN}, {}}));
    // Asked once in the foreground, the switch done.
    ASSERT_TRUE(child.wait_for_echo(key_forms_asked));
    child.send_to_foreground(SIGSTOP);
    ASSERT_TRUE(child.wait_until_stopped());
    const termios shells = changed_by_a_shell(child.mode_at_start());
    child.set_mode(shells);
    child.resume_in_background();
    ASSERT_TRUE(child.wait_until_stopped());
    EXPECT_TRUE(same_mode(child.mode(), shells));
    // SIGSTOP left them asked: given back from the background, nothing else.
    EXPECT_EQ(child.echoed(), key_forms_undone);
    child.set_mode(child.mode_at_start());  // as fg leaves it
    child.resume_in_foreground();
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    // Continued, its handler switched once more before the end put back.
    EXPECT_EQ(child.echoed(), key_forms(1));
}

// The program answered, and its key wait failed at once (-1) with the terminal's
// mode as it was.
void expect_answer_and_failed_wait(TerminalChild& child) {
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    EXPECT_EQ(child.output(), answer("3.24739"));
}

// A driver that reports success for a change it made only in part (ECHO left
// on), imitated by a preloaded library: the wait cannot be served, gives -1 at
// once and puts the mode back.
TEST(program, gives_minus_one_when_the_mode_is_set_only_in_part) {
    SKIP_WITHOUT_PRELOADING()
    ChildSetup setup;
    setup.input = "2\n";
    TerminalChild child(setup, run_preloaded(KEEPS_ECHO_PATH));
    expect_answer_and_failed_wait(child);
    EXPECT_EQ(child.echoed(), "");  // no key forms asked for a wait that cannot be
}

// The same driver where it is the putting back that it takes only in part (ECHO
// left off): the key was read, but the terminal is not as it was, and the wait
// says so with -1.
TEST(program, gives_minus_one_when_the_mode_is_put_back_only_in_part) {
    SKIP_WITHOUT_PRELOADING()
    ChildSetup setup;
    setup.input = "2\n";
    TerminalChild child(setup,
                        run_with(preloaded(KEEPS_ECHO_PATH, {{"YCALC_KEEPS_ECHO_OFF", "1"}})));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_EQ(child.mode().c_lflag & ECHO, 0U);
    EXPECT_EQ(child.echoed(), key_forms(1));
}

// Where the system refuses a background read (SIGTTIN ignored or blocked), the
// key wait fails at once, and the terminal's mode is untouched.
TEST(program, gives_minus_one_in_the_background_where_reading_is_refused) {
    struct RefusedCase {
        const char* name = nullptr;
        SignalSetup signals{};
    };
    const RefusedCase cases[] = {
        {"SIGTTIN and SIGTTOU ignored", {{SIGTTIN, SIGTTOU}, {}}},
        {"SIGTTIN ignored", {{SIGTTIN}, {}}},
        {"SIGTTIN blocked", {{}, {SIGTTIN}}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalChild child(background_job(), run_with(c.signals));
        expect_answer_and_failed_wait(child);
        EXPECT_EQ(child.echoed(), "");
    }
}

// The terminal stops being the program's controlling terminal during the wait,
// while something keeps it open: its session leader is killed (SIGHUP reaches
// the program, which ends by it unless it is ignored), or another session takes
// it. The mode the wait set is put back all the same.
TEST(program, gives_the_terminal_back_when_it_is_no_longer_the_controlling_one) {
    struct LostCase {
        const char* name = nullptr;
        SignalSetup signals{};
        bool takes_a_key = false;
    };
    const LostCase cases[] = {
        {.name = "SIGHUP ends the program"},
        {.name = "SIGHUP ignored: the key ends the wait",
         .signals = {{SIGHUP}, {}},
         .takes_a_key = true},
    };
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        setup.job_control = true;
        TerminalChild child(setup, run_with(c.signals));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.end_session();
        if (c.takes_a_key) {
            // SIGHUP was sent as the leader ended, before end_session returned.
            EXPECT_EQ(child.mode().c_lflag & (ICANON | ECHO), 0U);
            child.type("q");
        }
        ASSERT_TRUE(child.wait_until_gone());
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.echoed(), key_forms(1));
        EXPECT_EQ(child.unread_input(), "");
    }
}

TEST(program, gives_the_terminal_back_when_another_session_takes_it) {
    ChildSetup setup;
    setup.input = "2\n";
    TerminalChild child(setup, run_program(YCALC_PATH));
    ASSERT_TRUE(child.wait_for_raw_mode());
    if (!child.give_terminal_to_another_session()) {
        GTEST_SKIP() << "taking a terminal from its session takes root and Linux's TIOCSCTTY";
    }
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
}

// The terminal hangs up while a key press is under way: with SIGHUP ignored the
// program does not die of it, and no key press came whole, so the wait gives -1.
TEST(program, gives_minus_one_when_the_terminal_hangs_up_during_a_key_press) {
    for (std::string_view part : {"\x1b"sv, "\x1b[1;"sv, "\xd0"sv}) {
        SCOPED_TRACE(testing::PrintToString(std::string(part)));
        ChildSetup setup;
        setup.input = "2\n";
        TerminalChild child(setup, run_with({{SIGHUP}, {}}));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type(part);
        ASSERT_TRUE(child.wait_until_read());
        child.hang_up();
        EXPECT_EQ(exit_code(child.wait()), 255);
        EXPECT_EQ(child.errors(), "");
    }
}

// A terminal hung up once its session has ended (here by another session that
// took it, as root may) reads end-of-file from then on: with SIGHUP ignored,
// the wait ends with -1 rather than read again.
TEST(program, gives_minus_one_when_the_terminal_reads_end_of_file) {
    ChildSetup setup;
    setup.input = "2\n";
    TerminalChild child(setup, run_with({{SIGHUP}, {}}));
    ASSERT_TRUE(child.wait_for_raw_mode());
    if (!child.give_terminal_to_another_session(true)) {
        GTEST_SKIP() << "hanging a terminal up from another session takes root and Linux's vhangup";
    }
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_EQ(child.errors(), "");
}

// Signals that do not end the wait: one ignored when the program starts
// (nohup), those whose default is to be ignored (a window resized, a child
// ended, urgent data on a socket), SIGCONT without a stop, and a stop the
// kernel discards because no shell waits for the program (its process group is
// orphaned). The wait goes on with the input modes still off (a key typed into
// a terminal back in its own mode would be echoed and held for a line) and ends
// with the key typed afterwards.
TEST(program, goes_on_waiting_through_a_signal_that_does_not_end_it) {
    struct GoOnCase {
        const char* name = nullptr;
        int signal_number = 0;
        SignalSetup signals{};
        int key_forms_asked = 1;  // a stop undoes them first
    };
    const GoOnCase cases[] = {
        {"SIGHUP, ignored at start", SIGHUP, {{SIGHUP}, {}}},
        {"SIGWINCH", SIGWINCH, {}},
        {"SIGCHLD", SIGCHLD, {}},
        {"SIGURG", SIGURG, {}},
        {"SIGCONT without a stop", SIGCONT, {}},
        {"a stop that is discarded", SIGTSTP, {}, 2},
    };
    for (const GoOnCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        TerminalChild child(setup, run_with(c.signals));
        ASSERT_TRUE(child.wait_for_raw_mode());
        // The key only once the signal has been acted on: a key already in the
        // input queue is read even by a wait that wrongly put the mode back.
        child.send(c.signal_number);
        ASSERT_TRUE(child.wait_until_asleep());
        EXPECT_EQ(child.mode().c_lflag & (ICANON | ECHO | ISIG), 0U);
        expect_q_ends_the_wait(child, child.mode_at_start(), c.key_forms_asked);
    }
}

// Every write fails, and none ends the run: not a pipe nobody reads (SIGPIPE),
// not a file past the size limit (ulimit -f 0, SIGXFSZ).
TEST(program, goes_on_to_the_key_wait_when_output_fails) {
    struct FailingOutput {
        const char* name;
        Output output;
        bool no_file_may_grow;
    };
    const FailingOutput cases[] = {
        {"closed", Output::closed, false},
        {"/dev/full", Output::full_device, false},
        {"a pipe nobody reads", Output::broken_pipe, false},
        {"a file, with no file allowed to grow", Output::file, true},
    };
    for (const FailingOutput& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        setup.output = c.output;
        const bool limited = c.no_file_may_grow;
        TerminalChild child(setup, [limited] {
            const rlimit nothing{0, 0};
            if (limited && setrlimit(RLIMIT_FSIZE, &nothing) != 0) {
                return 2;
            }
            return run_program(YCALC_PATH)();
        });
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_EQ(child.errors(), "");
        EXPECT_EQ(child.echoed(), key_forms(1));
        if (c.output == Output::file) {
            EXPECT_EQ(child.output(), "");
        }
    }
}

// A stack on which a static C program with scanf and printf runs, beside an
// environment as small as a user's shell passes (it takes room on the stack
// too): the key wait keeps its state off the stack, and its signal handlers on
// a stack of their own.
TEST(program, waits_and_gives_the_terminal_back_on_a_small_stack) {
    if (address_sanitized) {
        GTEST_SKIP() << "a sanitizer's run-time library needs a larger stack";
    }
    struct SmallStackCase {
        const char* name;
        int signal_number;  // 0: a key ends the wait
    };
    const SmallStackCase cases[] = {
        {"a key", 0},
        {"SIGTERM", SIGTERM},
        {"SIGINT", SIGINT},
    };
    for (const SmallStackCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = "2\n";
        TerminalChild child(setup, [] {
            constexpr rlim_t kib = 1024;
            const rlimit small{20 * kib, 20 * kib};
            if (setrlimit(RLIMIT_STACK, &small) != 0) {
                return 2;
            }
            static std::string variable = "SOME=" + std::string(2000, 'x');
            char* const environment[] = {variable.data(), nullptr};
            execle(YCALC_PATH, YCALC_PATH, static_cast<char*>(nullptr), environment);
            return 127;
        });
        ASSERT_TRUE(child.wait_for_raw_mode());
        if (c.signal_number == 0) {
            child.type("q");
            EXPECT_EQ(exit_code(child.wait()), 113);
        } else {
            child.send(c.signal_number);
            int status = child.wait();
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
        }
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.output(), answer("3.24739"));
    }
}

// As a user runs it: the number typed on the same terminal that the key is then
// read from, after the prompt is on the screen; or all typed ahead in one go,
// where what follows the key stays for the next reader.
TEST(program, reads_the_number_and_the_key_from_one_terminal) {
    {
        SCOPED_TRACE("typed after the prompt");
        ChildSetup setup;
        setup.input_from_terminal = true;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_output(prompt));
        EXPECT_EQ(child.output(), prompt);
        child.type("2\r");
        ASSERT_TRUE(child.wait_for_raw_mode());
        EXPECT_EQ(child.output(), answer("3.24739"));
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.echoed(), "2\r\n" + key_forms(1));
        EXPECT_EQ(child.unread_input(), "");
    }
    {
        SCOPED_TRACE("typed ahead");
        ChildSetup setup;
        setup.input_from_terminal = true;
        TerminalChild child(setup, run_program(YCALC_PATH));
        child.type("2\rqrest");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_EQ(child.output(), answer("3.24739"));
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.unread_input(), "rest");
    }
}

#ifdef KDGKBTYPE
// The machine's own Linux console, /dev/tty1, in a canonical mode of the
// test's; left in the mode it was found in. Opened afresh for each look: when
// the session leader of a terminal other than a pseudo-terminal ends, Linux
// hangs up every descriptor open on it. Root may take it as a child's
// controlling terminal, and type into it (TIOCSTI); the screen's cursor is
// read from /dev/vcsa1.
class LinuxConsole {
public:
    LinuxConsole()
        : lock_(open("/tmp/ycalc-linux-console.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // One test run at a time has the console: another suite's may be
        // running beside this one.
        flock(lock_, LOCK_EX);
        const int fd = open("/dev/tty1", O_RDWR | O_NOCTTY | O_CLOEXEC);
        char keyboard = 0;
        there_ = fd >= 0 && ioctl(fd, KDGKBTYPE, &keyboard) == 0 && tcgetattr(fd, &found_) == 0;
        if (there_) {
            start_ = found_;
            start_.c_iflag |= ICRNL | IXON;
            start_.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
            tcsetattr(fd, TCSANOW, &start_);
            tcgetattr(fd, &start_);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    ~LinuxConsole() {
        if (there_) {
            const int fd = open("/dev/tty1", O_RDWR | O_NOCTTY | O_CLOEXEC);
            tcsetattr(fd, TCSANOW, &found_);
            close(fd);
        }
        close(lock_);
    }
    LinuxConsole(const LinuxConsole&) = delete;
    LinuxConsole& operator=(const LinuxConsole&) = delete;
    LinuxConsole(LinuxConsole&&) = delete;
    LinuxConsole& operator=(LinuxConsole&&) = delete;

    [[nodiscard]] bool there() const { return there_; }
    [[nodiscard]] const termios& mode_at_start() const { return start_; }
    [[nodiscard]] static termios mode() {
        termios now{};
        const int fd = open("/dev/tty1", O_RDWR | O_NOCTTY | O_CLOEXEC);
        tcgetattr(fd, &now);
        close(fd);
        return now;
    }
    // Waits until the console is out of canonical mode; false after a few
    // seconds.
    [[nodiscard]] static bool wait_for_raw_mode() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while ((mode().c_lflag & ICANON) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Types bytes into the console's input; false where it is refused.
    [[nodiscard]] static bool type(std::string_view bytes) {
        const int fd = open("/dev/tty1", O_RDWR | O_NOCTTY | O_CLOEXEC);
        bool typed = fd >= 0;
        for (const char ch : bytes) {
            typed = typed && ioctl(fd, TIOCSTI, &ch) == 0;
        }
        close(fd);
        return typed;
    }
    // The cursor's column and line, from the screen's attributes device.
    [[nodiscard]] static std::pair<int, int> cursor() {
        const std::string header = read_file("/dev/vcsa1").substr(0, 4);
        return header.size() == 4 ? std::pair<int, int>{header[2], header[3]} : std::pair{-1, -1};
    }

private:
    int lock_;
    bool there_ = false;
    termios found_{};
    termios start_{};
};

// A child with the Linux console as its controlling terminal, in a session of
// its own, and output_fd as its standard output; killed if still running when
// it goes.
class ConsoleChild {
public:
    ConsoleChild(const std::function<int()>& body, int output_fd) : pid_(fork()) {
        if (pid_ == 0) {
            setsid();
            const int tty = open("/dev/tty1", O_RDWR);
            // Kept open: at its last close the console is no one's
            // controlling terminal any more.
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 1) != 0) {
                _exit(126);
            }
            dup2(output_fd, STDOUT_FILENO);
            _exit(body());
        }
    }
    ~ConsoleChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ConsoleChild(const ConsoleChild&) = delete;
    ConsoleChild& operator=(const ConsoleChild&) = delete;
    ConsoleChild(ConsoleChild&&) = delete;
    ConsoleChild& operator=(ConsoleChild&&) = delete;

    // Its status, or killed when it has not ended within a few seconds.
    int wait() {
        const int status = wait_or_kill(pid_, 5s);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

// The Linux console knows neither kitty's flags nor modifyOtherKeys, and before
// Linux 5.0 draws their sequences as text: the wait, told by the console
// itself, asks it only for the application keypad and gives that back, the
// cursor stays where it was and the console gets its mode back. Its own forms
// of F1 to F5 (ESC [ [ A to E) give their cells: the extended codes 0 and 59 to
// 63, the PC keyboard's scan codes of F1 to F5.
TEST(program, asks_the_linux_console_only_for_the_application_keypad) {
    SKIP_WITHOUT_PRELOADING()
    const LinuxConsole console;
    if (!console.there()) {
        GTEST_SKIP() << "no Linux console to take here (/dev/tty1, as root)";
    }
    {
        SCOPED_TRACE("the program, and q");
        char name[] = "/tmp/ycalc-writes-XXXXXX";
        close(mkstemp(name));
        const std::string writes = name;
        const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const auto cursor = LinuxConsole::cursor();
        const RunSetup run = preloaded(TERMINAL_WRITES_PATH, {{"YCALC_TERMINAL_WRITES", writes}});
        ConsoleChild child(
            [&] {
                const int input = open("/dev/null", O_RDONLY);
                dup2(input, STDIN_FILENO);  // no number: the invalid-input answer
                return run_with(run)();
            },
            output);
        close(output);
        ASSERT_TRUE(LinuxConsole::wait_for_raw_mode());
        if (!LinuxConsole::type("q")) {
            unlink(writes.c_str());
            GTEST_SKIP() << "the console refuses TIOCSTI here";
        }
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_EQ(read_file(writes), "\x1b=\x1b>");
        EXPECT_EQ(LinuxConsole::cursor(), cursor);
        EXPECT_TRUE(same_mode(LinuxConsole::mode(), console.mode_at_start()));
        unlink(writes.c_str());
    }
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("F" + std::to_string(n));
        int codes[2] = {};
        ASSERT_EQ(pipe(codes), 0);
        ConsoleChild child(
            [] {
                const int first = wait_key();
                std::printf("%d %d", first, first == 0 ? wait_key() : -1);
                std::fflush(stdout);
                return 0;
            },
            codes[1]);
        close(codes[1]);
        ASSERT_TRUE(LinuxConsole::wait_for_raw_mode());
        ASSERT_TRUE(LinuxConsole::type(std::string("\x1b[[") + static_cast<char>('A' + n - 1)));
        EXPECT_EQ(exit_code(child.wait()), 0);
        char text[32] = {};
        const ssize_t got = read(codes[0], text, sizeof text - 1);
        close(codes[0]);
        EXPECT_EQ(std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0),
                  "0 " + std::to_string(58 + n));
        EXPECT_TRUE(same_mode(LinuxConsole::mode(), console.mode_at_start()));
    }
}
#endif

// Another reader of the terminal takes the byte after Esc that select saw
// (the program's read finds none): the lone Esc still ends at its pause,
// rather than waiting for a byte more.
TEST(program, ends_a_lone_esc_at_its_pause_when_another_reader_takes_the_next_byte) {
    SKIP_WITHOUT_PRELOADING()
    const KeyCase cases[] = {{"Esc, then x taken", {{"\x1b", 1ms}, {"x", 0ms}}, 27}};
    ChildSetup setup;
    setup.input = "2\n";
    expect_key_runs(cases, setup,
                    run_with(preloaded(STOLEN_READ_PATH, {{"YCALC_STOLEN_READ", "2"}})));
}

// macOS's terminal driver, imitated by a preloaded library: poll() refuses
// terminals, PENDIN shows in the local flags once ICANON is back on, and
// FLUSHO once Ctrl+O was typed. A lone
// Esc is still told from a sequence in time, and no key gives -1 for a restore
// that did work.
TEST(program, waits_for_a_key_as_on_macos) {
    SKIP_WITHOUT_PRELOADING()
    // clang-format off
    const KeyCase cases[] = {
        {"Esc", {{"\x1b", 0ms}}, 27},
        {"a byte later after Esc is the next key", {{"\x1b", after_esc}, {"x", 0ms}}, 27, "x"},
        {"a", {{"a", 0ms}}, 97},
        {"F1", {{"\x1bOP", 0ms}}, 0},
    };
    // clang-format on
    ChildSetup setup;
    setup.input = "2\n";
    expect_key_runs(cases, setup, run_preloaded(MACOS_TERMINAL_PATH));
    // A Ctrl+O as the input modes go off: the driver's FLUSHO in the mode
    // read back is no refusal of the change.
    const KeyCase ctrl_o[] = {{"a after a Ctrl+O in the switch", {{"a", 0ms}}, 97}};
    expect_key_runs(
        ctrl_o, setup,
        run_with(preloaded(MACOS_TERMINAL_PATH, {{"YCALC_CTRL_O_IN_THE_SWITCH", "1"}})));
}

}  // namespace
