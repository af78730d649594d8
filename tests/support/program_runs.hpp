#pragma once

// The whole program run on a terminal of its own: how a run starts (the signals
// set first, libraries preloaded, the stop points), what the run types and
// checks, and the background probe's log.

#include "dialogue/answers.hpp"
#include "support/key_forms.hpp"
#include "support/poll_until.hpp"
#include "support/terminal_child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Types the keys once the program waits, then checks what every such run shows:
// the status, the terminal's mode as before, the answer, nothing written to
// standard error, and what stays unread.
inline void expect_key_run(TerminalChild& child, const std::vector<Keystroke>& keys, int status,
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
// asked and reset once.
inline void expect_key_runs(std::span<const KeyCase> cases, const ChildSetup& setup,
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
// has written to it the key forms requested and reset key_forms_times times,
// and nothing typed is left unread.
inline void expect_q_ends_the_wait(TerminalChild& child, const termios& mode, int key_forms_times) {
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), mode));
    EXPECT_EQ(child.echoed(), key_forms(key_forms_times));
    EXPECT_EQ(child.unread_input(), "");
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
inline std::string stop_point(const char* call, int nth, int signal_number,
                              When when = When::before) {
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

inline std::function<int()> run_with(const RunSetup& run) {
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

inline std::function<int()> run_with(const SignalSetup& signals) {
    return run_with(RunSetup{YCALC_PATH, signals, {}});
}

// The dynamically linked build of the program with libraries preloaded (a list
// separated by ":"), and more of the environment.
inline RunSetup preloaded(const std::string& libraries,
                          std::vector<std::pair<std::string, std::string>> environment = {},
                          const SignalSetup& signals = {}) {
    environment.emplace_back("LD_PRELOAD", libraries);
    // A sanitizer's run-time library wants to be loaded first.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    environment.emplace_back("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                                 ":verify_asan_link_order=0");
    return {YCALC_DYNAMIC_PATH, signals, environment};
}

inline std::function<int()> run_preloaded(const char* library) {
    return run_with(preloaded(library));
}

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
    // The lines of the writes that only reset key forms, which the program
    // makes from the background too, and the other lines.
    [[nodiscard]] int resets() const { return split().first; }
    [[nodiscard]] std::string besides_resets() const { return split().second; }

private:
    [[nodiscard]] std::pair<int, std::string> split() const {
        // As the probe shows them: CAN, which ends a form cut short, the
        // cursor saved and restored around kitty's pop, and the three resets.
        const std::string_view parts[] = {"\\x18", "\\e7", "\\e[<u", "\\e[>4m", "\\e>", "\\e8"};
        constexpr std::string_view write_line = "write in the background: ";
        int resets = 0;
        std::string other;
        std::istringstream lines(text());
        for (std::string line; std::getline(lines, line);) {
            std::string_view rest(line);
            bool reset = rest.substr(0, write_line.size()) == write_line;
            rest.remove_prefix(reset ? write_line.size() : 0);
            while (reset && !rest.empty()) {
                const auto* part =
                    std::find_if(std::begin(parts), std::end(parts),
                                 [&](std::string_view p) { return rest.substr(0, p.size()) == p; });
                reset = part != std::end(parts);
                rest.remove_prefix(reset ? part->size() : 0);
            }
            if (reset) {
                ++resets;
            } else {
                other += line + "\n";
            }
        }
        return {resets, other};
    }
};

// The program with "2" on standard input, on a terminal of its own; a test
// sets what else its run needs.
inline ChildSetup given_two() {
    ChildSetup setup;
    setup.input = "2\n";
    return setup;
}

// The program as a shell's job, with "2" on standard input; with
// shell_takes_the_terminal_back, under an interactive shell that takes the
// terminal back whenever the job stops.
inline ChildSetup shells_job(bool shell_takes_the_terminal_back = false) {
    ChildSetup setup = given_two();
    setup.job_control = true;
    setup.shell_takes_the_terminal_back = shell_takes_the_terminal_back;
    return setup;
}

// The dynamically linked program stopped at point by stop_at, with the
// background probe writing to log.
inline std::function<int()> stopped_at(const std::string& point, const ProbeLog& log,
                                       const SignalSetup& signals = {}) {
    const std::string libraries = std::string(STOP_AT_PATH) + ":" + BACKGROUND_PROBE_PATH;
    log.stop_point_expected = true;
    return run_with(preloaded(libraries,
                              {{"YCALC_STOP_AT", point},
                               {"YCALC_STOP_AT_FIRED", log.fired_path()},
                               {"YCALC_PROBE_LOG", log.path}},
                              signals));
}

// The program with "2" on standard input, as a job a shell starts in the
// background.
inline ChildSetup background_job() {
    ChildSetup setup = given_two();
    setup.job_control = true;
    setup.start_in_background = true;
    return setup;
}

// The program answered, and its key wait failed at once (-1) with the terminal's
// mode as it was.
inline void expect_answer_and_failed_wait(TerminalChild& child) {
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    EXPECT_EQ(child.output(), answer("3.24739"));
}
