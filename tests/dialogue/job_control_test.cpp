// The whole program on a terminal: job control: stops, continues and the background.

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

// A change to the terminal's mode, as a shell's own settings or another program
// might make while the program is stopped.
termios changed_by_a_shell(termios mode) {
    mode.c_cc[VKILL] = 0x0B;
    mode.c_oflag ^= ONLCR;
    return mode;
}

// Stopped as a shell's job, the program restores the terminal's mode; a
// shell may change that mode meanwhile. Continued, it takes the changes it
// finds, sets raw mode again and goes on waiting. SIGSTOP cannot
// be caught: the mode stays raw while stopped, and what changed in it is taken
// all the same, but never the input modes that raw mode turned off.
TEST(job_control, restores_the_terminal_while_stopped) {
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
        // The wait then has no SIGCONT handler: the stop's own sets raw mode again.
        {.name = "Ctrl+Z, with SIGCONT ignored",
         .signal_number = SIGTSTP,
         .mode_back_while_stopped = true,
         .signals = {{SIGCONT}, {}}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup = given_two();
        setup.job_control = true;
        // Not the wait's own 1 and 0: the mode restored must not take them from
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
        // Each stop it catches resets the key forms and each continue requests
        // them again; SIGSTOP's leave them requested, and the continue requests
        // nothing.
        expect_q_ends_the_wait(child, changed_by_a_shell(child.mode_at_start()),
                               c.mode_back_while_stopped ? 3 : 1);
    }
}

// Stopped while it sets raw mode: by a stop it catches (SIGTSTP, which
// restores the mode first) as the mode changes, or by one it cannot (SIGSTOP)
// as the change is read back to see that it took. A shell changes flags the
// wait does not touch meanwhile and continues the program in the foreground.
// The wait sets raw mode from the mode as the shell left it, goes on
// waiting, and restores that mode. (A SIGSTOP between the mode's read and its
// write is the one point where a change made meanwhile is lost: the write made
// once continued is of the mode read before.)
TEST(job_control, sets_raw_mode_from_the_mode_found_after_a_stop_on_the_way) {
    SKIP_WITHOUT_PRELOADING()
    struct MidSwitchCase {
        std::string stop_at;
        bool mode_back_while_stopped = false;
        SignalSetup signals{};
        // A stop caught before the key forms are requested resets nothing; one
        // caught after resets them, and they are requested again once it goes on.
        int key_forms_times = 1;
    };
    const MidSwitchCase cases[] = {
        // As the mode changes: the stop is blocked until raw mode is set.
        {.stop_at = stop_point("tcsetattr", 1, SIGTSTP),
         .mode_back_while_stopped = true,
         .key_forms_times = 2},
        {.stop_at = stop_point("tcgetattr", 2, SIGSTOP)},  // as the change is read back
        // SIGTTOU blocked as the mode is read, unblocked for the change:
        // its handler restores and sets raw mode from the mode the shell left,
        // and the change decided on before is not made over it.
        {.stop_at = stop_point("tcgetattr", 1, SIGTTOU), .mode_back_while_stopped = true},
        // SIGTTOU once they are off: its handler runs before the read back.
        {.stop_at = stop_point("tcsetattr", 1, SIGTTOU, When::after),
         .mode_back_while_stopped = true},
        // The same where the caller ignores SIGCONT, which the wait then cannot
        // see pending: only the stop handler's own setting of raw mode says it
        // ran.
        {.stop_at = stop_point("tcsetattr", 1, SIGTTOU, When::after),
         .mode_back_while_stopped = true,
         .signals = {{SIGCONT}, {}}},
        // SIGTTOU as the change is read back, blocked until the key forms'
        // write lets it through, and right before and right after that write:
        // its handler waits until the forms are counted, and resets them.
        {.stop_at = stop_point("tcgetattr", 2, SIGTTOU),
         .mode_back_while_stopped = true,
         .key_forms_times = 2},
        {.stop_at = stop_point("write", 1, SIGTTOU),
         .mode_back_while_stopped = true,
         .key_forms_times = 2},
        {.stop_at = stop_point("write", 1, SIGTTOU, When::after),
         .mode_back_while_stopped = true,
         .key_forms_times = 2},
        // Nor does any handler set raw mode after a SIGSTOP there: the wait
        // sets it again itself.
        {.stop_at = stop_point("tcgetattr", 2, SIGSTOP), .signals = {{SIGCONT}, {}}},
    };
    for (const MidSwitchCase& c : cases) {
        SCOPED_TRACE(c.stop_at);
        ChildSetup setup = given_two();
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
        // Once the wait sleeps in its read: no change decided on before the
        // stop is made after it.
        ASSERT_TRUE(child.wait_until_asleep());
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

// Stopped by a stop it cannot catch at any call that sets raw mode or
// restores, before it or after it, as a storm of SIGSTOP and SIGCONT from
// another process would: the shell takes the terminal and sets its line
// editor's mode, and continues the job in the background. Whatever the job had
// done before the stop, it then neither sets the terminal's mode nor writes to
// it (the probe records either) but to reset the key forms it asked, which
// would garble the shell's keys, and stops again, on its read or to restore
// what it changed; fg brings it back with the job's mode, which it restores
// after the key, never the line editor's, and the key forms requested are reset
// once each.
TEST(job_control, only_resets_the_key_forms_from_the_background_after_a_stop_at_any_call) {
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
        // Setting raw mode: after the foreground is first asked, after the mode is
        // read, set and read back, after the foreground is asked again before
        // the key forms are written, and after they are.
        {stop_point("tcgetpgrp", 1, SIGSTOP, When::after)},
        {stop_point("tcgetattr", 1, SIGSTOP, When::after)},
        {stop_point("tcsetattr", 1, SIGSTOP, When::after)},
        {stop_point("tcgetattr", 2, SIGSTOP, When::after)},
        {stop_point("tcgetpgrp", 2, SIGSTOP, When::after)},
        {stop_point("write", 1, SIGSTOP, When::after)},
        // The restoring: after the foreground is asked, and asked again
        // before the key forms are reset, after they are, and after the
        // mode is set. (Inside the write itself, before the driver takes it,
        // is the one point no program can guard: the driver takes a write
        // from the background.)
        {.point = stop_point("tcgetpgrp", 3, SIGSTOP, When::after), .at_the_end = true},
        {.point = stop_point("tcgetpgrp", 4, SIGSTOP, When::after), .at_the_end = true},
        {.point = stop_point("write", 2, SIGSTOP, When::after), .at_the_end = true},
        {.point = stop_point("tcsetattr", 2, SIGSTOP, When::after), .at_the_end = true},
        // Ctrl+Z, blocked, between the change of the mode and its read back,
        // with the shell quicker: the job's other processes (a subshell, a
        // pipeline's other end) stop at once, and the shell takes the terminal
        // and sets its own mode. The mode read back is the shell's, and says
        // nothing of the change: the wait does not take it for refused.
        {stop_point("tcgetattr", 2, SIGTSTP, When::shell_took_the_terminal)},
        // The shell takes the terminal right before the key forms are written,
        // as they are asked and as they are reset, and stops background
        // writers: the driver refuses the write and stops the program, and the
        // forms are counted as neither asked nor reset.
        {stop_point("write", 1, 0, When::shell_took_the_terminal)},
        // The shell takes the terminal once raw mode has been read back, right before the look that
        // comes before the request, and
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
        EXPECT_EQ(log.besides_resets(), "");
        const std::string written = child.echoed();
        EXPECT_GE(occurrences(written, kitty_push), 1) << written;
        EXPECT_TRUE(forms_balanced(written));
    }
}

// Started in the background, while the shell's line editor has the terminal,
// the program leaves the terminal's mode alone, whatever SIGTTOU is set to (a
// preloaded probe records any change it makes there): it reads as any
// background reader does, and is stopped until a shell brings it to the
// foreground; continued in the background, it is stopped again. In the
// foreground it takes the terminal with the mode fg gives it, waits, and puts
// that mode back, not the line editor's it saw first.
TEST(job_control, leaves_the_terminal_alone_until_brought_to_the_foreground) {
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
// gives back a mode of its own (line editing on): each time the wait sets
// raw mode again, so that the key needs no Enter, and at the end it
// restores the mode as the shell last changed it.
TEST(job_control, sets_raw_mode_again_after_every_stop_and_fg) {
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
// whether it has the foreground to restore the mode, or just before it sets
// the mode, then continued in the background: it leaves the shell's mode alone,
// resets the key forms it still has requested (nothing else is written from
// there), and is stopped (SIGTTOU) until it is brought back, and then restores
// the mode and gives the key. A SIGCONT that comes as the mode is restored sets
// no raw mode again.
TEST(job_control, restores_the_mode_and_gives_the_key_after_a_stop_at_the_end) {
    SKIP_WITHOUT_PRELOADING()
    struct EndCase {
        std::string stop_at;
        bool shell_continues_in_background = false;
        bool stopped_in_the_foreground = false;
        bool orphaned = false;  // no shell waits: the kernel discards its stops
    };
    const EndCase cases[] = {
        // Setting raw mode asks for the foreground twice (before it sets the
        // mode, before it writes the key forms), and the restore as well.
        {.stop_at = stop_point("tcgetpgrp", 3, SIGSTOP), .shell_continues_in_background = true},
        {.stop_at = stop_point("tcsetattr", 2, SIGSTOP), .shell_continues_in_background = true},
        {.stop_at = stop_point("tcgetattr", 4, SIGCONT, When::after)},  // no stop
        // SIGTTOU as the mode is restored: its handler restores the mode, stops,
        // and once continued sets raw mode again, so the restore is done once
        // more.
        {.stop_at = stop_point("tcsetattr", 2, SIGTTOU, When::after),
         .stopped_in_the_foreground = true},
        // The same in a process group that no shell waits for: the handler's
        // stop is discarded, so no SIGCONT tells of it, and only the
        // generation shows that raw mode was set again meanwhile.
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
        EXPECT_EQ(log.besides_resets(), "");
    }
}

// Ctrl+Z's SIGTSTP, and a SIGCONT that comes while its handler is still putting
// the mode back, or once it has, right before it stops the program (a shell
// that saw the job's other processes stop, and was told fg at once): the job
// was brought back before the program stopped, so it does not stop, which
// would throw the SIGCONT away and leave it stopped for good; it sets raw
// mode again and goes on waiting.
TEST(job_control, goes_on_waiting_when_continued_before_its_stop_is_made) {
    SKIP_WITHOUT_PRELOADING()
    // As the mode is restored, between the restore and the stop handler's
    // letting SIGCONT through to its counter, and right before the stop.
    for (const std::string& point : {stop_point("tcsetattr", 2, SIGCONT, When::after),
                                     stop_point("sigaction", 2, SIGCONT, When::after),
                                     stop_point("kill", 1, SIGCONT, When::before)}) {
        SCOPED_TRACE(point);
        ProbeLog log;
        TerminalChild child(shells_job(), stopped_at(point, log));
        ASSERT_TRUE(child.wait_for_raw_mode());
        child.send_to_foreground(SIGTSTP);
        // Asked, reset by the handler, asked again once it goes on.
        ASSERT_TRUE(child.wait_for_echo(key_forms(1) + std::string(key_forms_requested)));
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
TEST(job_control, goes_on_waiting_when_continued_during_the_key_forms_write) {
    SKIP_WITHOUT_PRELOADING()
    ProbeLog log;
    TerminalChild child(
        shells_job(), stopped_at(stop_point("write", 1, SIGTTOU, When::before_and_continued), log));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    const std::string written = child.echoed();
    EXPECT_TRUE(forms_balanced(written));
}

// The same Ctrl+Z as the mode is restored after the key, with the shell
// quicker: the mode read back is the shell's, which says nothing of the
// restoring. The program stops once the Ctrl+Z is unblocked, and ends
// with its key when continued, leaving the shell its mode.
TEST(job_control, ends_with_its_key_when_the_shell_takes_the_terminal_as_the_mode_is_restored) {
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

// A stop's restore that the driver stops (SIGTTOU), the shell having taken the
// terminal between the handler's look and its change of the mode: that stop
// stands for the handler's own, so one fg brings the wait back, and q ends it.
TEST(job_control, stops_once_where_the_driver_stops_the_restore_of_a_stop) {
    SKIP_WITHOUT_PRELOADING()
    ProbeLog log;
    TerminalChild child(
        shells_job(true),
        stopped_at(stop_point("tcsetattr", 2, 0, When::shell_took_the_terminal), log));
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.send_to_foreground(SIGTSTP);
    ASSERT_TRUE(child.wait_until_stopped());
    child.set_mode(child.mode_at_start());  // as fg leaves it
    child.resume_in_foreground();
    ASSERT_TRUE(child.wait_for_raw_mode());
    child.type("q");
    EXPECT_EQ(exit_code(child.wait()), 113);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    EXPECT_TRUE(log.probe_loaded());
}

// Where SIGTTOU cannot stop the program (the caller ignores it), the driver no
// longer refuses a background change of the mode: stopped after it reset the key
// forms and continued in the background, the program looks again before it
// sets the mode, finds another job at the terminal, and ends leaving that job's
// mode alone.
TEST(job_control, leaves_the_shells_mode_where_sigttou_cannot_stop_it) {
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
// the program with the mode still the wait's. It resets the key forms from
// the background, is stopped (SIGTTOU) until brought back, and then asks for
// them again, restores the mode and gives the key.
TEST(job_control, gives_the_key_after_a_stop_within_a_key_press_once_brought_back) {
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

// Stopped by SIGSTOP, which cannot be caught, the program keeps the wait's mode
// and key forms; the shell takes the terminal and sets its own mode, then
// continues the program in the background, where reading is refused: the wait
// gives -1, and resets the key forms from there, since the shell reads its
// keys meanwhile, but with its mode still to restore it does not end there. As
// a background program that sets its terminal's mode, it is stopped until it
// is brought back, and only then restores the mode fg gave it.
TEST(job_control, resets_the_key_forms_at_once_when_the_wait_ends_in_the_background) {
    ChildSetup setup = given_two();
    setup.job_control = true;
    setup.shell_takes_the_terminal_back = true;
    TerminalChild child(setup, run_with({{SIGTTIN}, {}}));
    // Requested once in the foreground, raw mode set.
    ASSERT_TRUE(child.wait_for_echo(key_forms_requested));
    child.send_to_foreground(SIGSTOP);
    ASSERT_TRUE(child.wait_until_stopped());
    const termios shells = changed_by_a_shell(child.mode_at_start());
    child.set_mode(shells);
    child.resume_in_background();
    ASSERT_TRUE(child.wait_until_stopped());
    EXPECT_TRUE(same_mode(child.mode(), shells));
    // SIGSTOP left them requested: reset from the background, nothing else.
    EXPECT_EQ(child.echoed(), key_forms_reset);
    child.set_mode(child.mode_at_start());  // as fg leaves it
    child.resume_in_foreground();
    EXPECT_EQ(exit_code(child.wait()), 255);
    EXPECT_TRUE(same_mode(child.mode(), child.mode_at_start()));
    // Continued, its handler set raw mode once more before the end restored.
    EXPECT_EQ(child.echoed(), key_forms(1));
}

// Where the system refuses a background read (SIGTTIN ignored or blocked), the
// key wait fails at once, and the terminal's mode is untouched.
TEST(job_control, gives_minus_one_in_the_background_where_reading_is_refused) {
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

}  // namespace
