// The whole program on a terminal: the terminal itself: one that takes no output, refuses a mode,
// hangs up, is lost, or is the Linux console.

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

// A terminal that takes no output for a while (Scroll Lock, a serial line's
// flow control, an emulator that hangs) does not hold the wait up: a key or a
// signal that ends the program ends it at once, with the mode restored. What
// the terminal does not take at once is given up, and a key form it did not
// take is not counted as asked: once it takes output again it receives
// nothing more than the forms written while it took them, each whole.
TEST(terminal, ends_the_wait_while_the_terminal_takes_no_output) {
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
        ChildSetup setup = given_two();
        setup.output_suspended = c.suspended_from_the_start;
        TerminalChild child(setup, run_program(YCALC_PATH));
        ASSERT_TRUE(child.wait_for_raw_mode());
        if (!c.suspended_from_the_start) {
            ASSERT_TRUE(child.wait_for_echo(key_forms_requested));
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
        // Nothing more: the forms reset were refused, and the ones asked
        // from the start were too, and so are not reset.
        child.resume_output();
        EXPECT_EQ(child.echoed(), "");
        EXPECT_EQ(child.unread_input(), "");
    }
}

// A terminal that another process keeps busy, imitated by a preloaded library:
// every write that does not wait is refused. The key forms are written in
// turn, asked and reset once; where the terminal stalls as a write in
// turn begins, that write gives up after a second. Where the terminal takes
// no output once the forms are requested, the reset waits no more than a second,
// and the key ends the wait: the write in turn left the descriptor as it was.
// A caller's alarm pending across the wait (set before the program started:
// alarms outlive exec) still goes off, though the writes in turn bound
// themselves with alarms of their own: the program dies by it, with the mode
// restored.
TEST(terminal, writes_the_key_forms_in_turn_where_the_terminal_is_busy) {
    SKIP_WITHOUT_PRELOADING()
    const RunSetup busy = preloaded(BUSY_TERMINAL_PATH);
    const KeyCase q[] = {{"q", {{"q", 0ms}}, 113}};
    ChildSetup setup = given_two();
    expect_key_runs(q, setup, run_with(busy));
    {
        SCOPED_TRACE("the output suspended during the wait");
        TerminalChild child(setup, run_with(busy));
        ASSERT_TRUE(child.wait_for_raw_mode());
        ASSERT_TRUE(child.wait_for_echo(key_forms_requested));
        child.suspend_output();
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        child.resume_output();
    }
    {
        // The terminal stops taking output as a write in turn begins: each
        // waits a second at most, and the wait ends with its key, the key
        // forms neither asked nor reset.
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

// A terminal that takes only part of a write (its buffer nearly full): a key
// form it did not take whole is not counted as asked, nor reset, and one
// cut inside its sequence is ended by a CAN before anything more is written,
// so that the terminal does not swallow what follows into it.
TEST(terminal, counts_only_the_key_forms_the_terminal_takes_whole) {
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
        {.name = "the reset cut inside kitty's pop",
         .short_write = "2 4",
         .received = "\x1b[>1u\x1b[>4;2m\x1b=\0337\x1b["},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup = given_two();
        TerminalChild child(
            setup, run_with(preloaded(SHORT_WRITE_PATH, {{"YCALC_SHORT_WRITE", c.short_write}})));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.type("q");
        EXPECT_EQ(exit_code(child.wait()), 113);
        EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
        EXPECT_EQ(child.echoed(), c.received);
    }
}

// A driver that reports success for a change it made only in part (ECHO left
// on), imitated by a preloaded library: the wait cannot be served, gives -1 at
// once and restores the mode.
TEST(terminal, gives_minus_one_when_the_mode_is_set_only_in_part) {
    SKIP_WITHOUT_PRELOADING()
    ChildSetup setup = given_two();
    TerminalChild child(setup, run_preloaded(KEEPS_ECHO_PATH));
    expect_answer_and_failed_wait(child);
    EXPECT_EQ(child.echoed(), "");  // no key forms asked for a wait that cannot be
}

// The same driver where it is the restore that it takes only in part (ECHO
// left off): the key was read, but the terminal is not as it was, and the wait
// says so with -1.
TEST(terminal, gives_minus_one_when_the_mode_is_restored_only_in_part) {
    SKIP_WITHOUT_PRELOADING()
    ChildSetup setup = given_two();
    TerminalChild child(setup,
                        run_with(preloaded(KEEPS_ECHO_PATH, {{"YCALC_KEEPS_ECHO_OFF", "1"}})));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_EQ(child.mode().c_lflag & ECHO, 0U);
    EXPECT_EQ(child.echoed(), key_forms(1));
}

// The terminal stops being the program's controlling terminal during the wait,
// while something keeps it open: its session leader is killed (SIGHUP reaches
// the program, which ends by it unless it is ignored), or another session takes
// it. The mode the wait set is restored all the same.
TEST(terminal, restores_the_terminal_when_it_is_no_longer_the_controlling_one) {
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
        ChildSetup setup = given_two();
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

TEST(terminal, restores_the_terminal_when_another_session_takes_it) {
    ChildSetup setup = given_two();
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
TEST(terminal, gives_minus_one_when_the_terminal_hangs_up_during_a_key_press) {
    for (std::string_view part : {"\x1b"sv, "\x1b[1;"sv, "\xd0"sv}) {
        SCOPED_TRACE(testing::PrintToString(std::string(part)));
        ChildSetup setup = given_two();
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
TEST(terminal, gives_minus_one_when_the_terminal_reads_end_of_file) {
    ChildSetup setup = given_two();
    TerminalChild child(setup, run_with({{SIGHUP}, {}}));
    ASSERT_TRUE(child.wait_for_raw_mode());
    if (!child.give_terminal_to_another_session(true)) {
        GTEST_SKIP() << "hanging a terminal up from another session takes root and Linux's vhangup";
    }
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_EQ(child.errors(), "");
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
        return poll_until([] { return (mode().c_lflag & ICANON) == 0; }, 5s);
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
TEST(terminal, requests_only_the_application_keypad_on_the_linux_console) {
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

}  // namespace
