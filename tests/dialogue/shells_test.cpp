// The whole program on a terminal: real shells at the terminal, and other jobs writing to it.

#include "console/console.hpp"
#include "console/posix/terminal_keys.hpp"
#include "dialogue/answers.hpp"
#include "support/program_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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
// a few seconds: keys go to it only then, not while a handler briefly sets raw
// mode with the shell in the foreground still.
bool job_waits(TerminalChild& child) {
    return poll_until(
        [&] { return child.wait_for_raw_mode() && child.foreground() != child.pid(); }, 5s);
}

// Each process of the session that session_leader leads, as "pid name state"
// lines from /proc (T: stopped, S: asleep), where the system has it: what a
// job that does not go on was doing.
std::string session_states(pid_t session_leader) {
    std::string states;
    DIR* processes = opendir("/proc");
    for (const dirent* entry = processes != nullptr ? readdir(processes) : nullptr;
         entry != nullptr; entry = readdir(processes)) {
        const std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
        // pid (name) state parent group session ...
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 > stat.size()) {
            continue;
        }
        std::istringstream fields(stat.substr(name_end + 2));
        std::string state;
        pid_t parent = 0;
        pid_t group = 0;
        pid_t session = 0;
        fields >> state >> parent >> group >> session;
        if (session == session_leader) {
            states += stat.substr(0, name_end + 1) + " " + state + "\n";
        }
    }
    if (processes != nullptr) {
        closedir(processes);
    }
    return states.empty() ? "no /proc, or no process left\n" : states;
}

// What a shell's terminal has shown, read as it comes.
struct Screen {
    TerminalChild& child;
    std::string text;
    // Waits until the screen shows text after from; false if it does not
    // within a few seconds.
    bool wait_for(std::string_view wanted, std::size_t from = 0) {
        return poll_until(
            [&] {
                text += child.echoed();
                return text.find(wanted, from) != std::string::npos;
            },
            5s);
    }
};

// A real interactive bash, whose line editor has the terminal (no line
// editing, no echo, no CR to NL) while a job started with & runs. The job
// starts the program, whose wait begins in the background and is stopped by its
// read; fg brings it back, a key ends it, and the job goes on with the mode fg
// gave it: a later command reads lines with echo, as a script's read would.
TEST(shells, leaves_a_job_of_bash_its_mode_when_the_wait_begins_in_the_background) {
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
    static_cast<void>(poll_until([&] { return access(report.c_str(), R_OK) == 0; }));
    const std::string text = read_file(report);
    EXPECT_TRUE(flags_on(text, {"icanon", "echo", "icrnl"})) << text;
    child.type("exit\r");
    child.wait();
    unlink(report.c_str());
    rmdir(folder);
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
// terminal back while the program's handler is still restoring the mode.
// Whichever comes first, the program stops once, and the shell's prompt gets
// the terminal back as it needs it: the key forms reset, from the
// background if need be, and the mode the shell sets (bash's line editor) or,
// where it sets none (dash), the mode before the job, restored by the program
// from the background if the wait's is still there. Nothing else is done from
// the background. After fg and q the job goes on with the exit status 113 and
// the mode it had, and the key forms are reset as often as they were
// asked. Many runs, since the outcome depends on which process the scheduler
// runs first; under real bash and dash.
TEST(shells, stops_once_and_restores_the_terminal_when_a_shell_stops_its_job) {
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
        int resets = 0;
        int modes_restored = 0;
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
            // job, which the program then restores from the background. And
            // the key forms are not left asked while the shell reads its keys.
            const auto given_back = [&] {
                const std::string_view stopped = std::string_view(screen.text).substr(from);
                return forms_balanced(stopped);
            };
            static_cast<void>(poll_until(
                [&] {
                    screen.text += child.echoed();
                    return same_mode(child.mode(), prompts_mode) && given_back();
                },
                2s));
            EXPECT_TRUE(same_mode(child.mode(), prompts_mode));
            EXPECT_TRUE(given_back()) << screen.text.substr(from);
            child.type("fg\n");
            // Where the job does not wait, what it showed instead.
            const auto shown_by_the_job = [&] {
                static_cast<void>(screen.wait_for("st=", from));
                return screen.text.substr(from) + "\n" + session_states(child.pid());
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
            // back; reset as many times.
            EXPECT_GE(occurrences(shown, kitty_push), 1);
            EXPECT_TRUE(forms_balanced(shown));
            // From the background, only the reset of the key forms and the
            // restoring of the mode before the job.
            EXPECT_TRUE(log.probe_loaded());
            const std::string other = log.besides_resets();
            constexpr std::string_view mode_set = "tcsetattr in the background\n";
            const int restored = occurrences(other, mode_set);
            EXPECT_EQ(other.size(), static_cast<std::size_t>(restored) * mode_set.size()) << other;
            resets += log.resets();
            modes_restored += restored;
            log.clear();
        }
        // Which process the scheduler runs first decides how often the
        // program finds the shell already at the terminal: the counts are
        // shown, no rate is asked for.
        std::printf(
            "%s: of %d runs, %d reset the key forms and %d restored the mode from the "
            "background\n",
            shell, runs, resets, modes_restored);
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
        return poll_until([&] { return text().find(wanted, from) != std::string::npos; }, 5s);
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
// key forms still reach the terminal, asked and reset once each, at the
// end of the wait and before a stop, and the job ends with its key.
TEST(shells, resets_the_key_forms_while_another_job_writes_to_the_terminal) {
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
        // Asked at least so many times since from, and reset as often;
        // waited for a while, since the shell shows that the job stopped as
        // soon as its subshell has, while the program may still be putting
        // back (or, where the shell took the terminal first, asks nothing).
        const auto balanced = [&](std::size_t from, int asked_at_least) {
            return poll_until(
                [&] {
                    const std::string shown = screen.text().substr(from);
                    return occurrences(shown, kitty_push) >= asked_at_least &&
                           forms_balanced(shown);
                },
                2s);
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

}  // namespace
