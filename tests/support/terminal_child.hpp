#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <termios.h>

// A child process in a session of its own, with a fresh pseudo-terminal as its
// controlling terminal (or none), standard input read from a file, and standard
// output and standard error captured.

enum class Output {
    pipe,         // captured
    closed,       // descriptor 1 not open
    full_device,  // /dev/full: every write fails with ENOSPC
    broken_pipe,  // a pipe that nobody reads
    file,         // a regular file, read back by output()
};

struct ChildSetup {
    std::string input;
    // Standard input is the terminal itself, as in a user's interactive run;
    // input is then typed rather than read from a file.
    bool input_from_terminal = false;
    Output output = Output::pipe;
    bool terminal = true;
    // As a shell runs a job: the body in a process group of its own, in the
    // terminal's foreground, below a parent in the session that waits for it.
    // Without it the body leads its session, and its process group is orphaned:
    // the kernel discards the stop signals sent to it.
    bool job_control = false;
    // With job_control: as an interactive shell does, the parent takes the
    // terminal back whenever the job stops, and waits to be told to continue the
    // job in the foreground or in the background (resume_in_foreground,
    // resume_in_background), as a shell's fg and bg do. Otherwise a stopped job
    // keeps the terminal, and the test continues it itself.
    bool shell_takes_the_terminal_back = false;
    // With job_control: the job starts in the background, and the parent acts
    // as with shell_takes_the_terminal_back.
    bool start_in_background = false;
    // The terminal says it sends UTF-8 (IUTF8), as xterm, kitty and tmux do in a
    // UTF-8 locale; luit's and screen's terminals do not.
    bool sends_utf8 = true;
    // The terminal takes no output from the start (tcflow's TCOOFF, as Scroll
    // Lock or a serial line's flow control stop it), until resume_output.
    bool output_suspended = false;
    // Input flags the terminal has on from the start, beside its defaults.
    tcflag_t input_flags = 0;
    // The terminal's erase character from the start, where it is not 0 (a
    // pseudo-terminal's is DEL; qterminal sets BS).
    cc_t erase = 0;
    // The read's minimum count and timeout the terminal has from the start,
    // where they are not 0 (a pseudo-terminal's are 1 and 0).
    cc_t minimum = 0;
    cc_t timeout = 0;
};

class TerminalChild {
public:
    // body runs in the child; its result is the child's exit status.
    TerminalChild(const ChildSetup& setup, const std::function<int()>& body);
    ~TerminalChild();
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    // The child's process id, and the terminal's foreground process group.
    pid_t pid() const { return pid_; }
    pid_t foreground() const;
    // Waits until the child has switched the terminal out of canonical mode and
    // off its signal keys; false if it ends or does not do so within a few
    // seconds.
    bool wait_for_raw_mode();
    void type(std::string_view bytes);
    // Waits until the child has read everything typed; false if it does not
    // within a few seconds.
    bool wait_until_read();
    // Closes the terminal's other side, as a terminal emulator that is closed
    // does: the terminal hangs up.
    void hang_up();
    void pause(std::chrono::milliseconds time);
    // Stops and restarts the terminal's output (tcflow): while stopped, what
    // the child writes to it waits, or is refused where it will not wait.
    void suspend_output();
    void resume_output();
    void send(int signal_number);
    // To the terminal's foreground process group, as Ctrl+Z or a shell's fg do.
    void send_to_foreground(int signal_number);
    // With job_control: waits until the job has stopped, as its parent sees it
    // (false if it ends or does not stop within a few seconds). With
    // shell_takes_the_terminal_back or start_in_background the parent then has
    // the terminal, and the job is continued as fg or bg does.
    bool wait_until_stopped();
    void resume_in_foreground();
    void resume_in_background();

    // With job_control: kills the session leader, which then no longer waits
    // for the job; the terminal stays open here, as a multiplexer keeps it.
    void end_session();
    // Makes the terminal another session's controlling terminal (root only),
    // and with hang_up then hangs it up there (Linux's vhangup), as a session's
    // end does to its terminal: every descriptor open on it reads end-of-file
    // from then on. False where it cannot.
    bool give_terminal_to_another_session(bool hang_up = false);
    // Waits until the child is asleep with no signal pending: it has acted on
    // every signal sent to it. Where the system shows no /proc, waits a while.
    // False if that does not come within a few seconds.
    bool wait_until_asleep();
    // Waits until every process of the child's has let go of standard error,
    // as a program does when it ends; false if that takes more than a few
    // seconds.
    bool wait_until_gone();

    // The child's wait status once it has ended, or killed by SIGKILL when it
    // has not ended within a few seconds.
    int wait();

    // Everything written to standard output so far.
    std::string output();
    // Waits until standard output holds text; false if it does not within a
    // few seconds.
    bool wait_for_output(std::string_view text);
    std::string errors();
    termios mode() const;
    void set_mode(const termios& mode);
    const termios& mode_at_start() const { return start_mode_; }
    // What the child left unread in the terminal's input, and what the
    // terminal echoed: call both after wait().
    std::string unread_input();
    std::string echoed();
    // What the terminal has received, one read's worth (64 KiB at most), so
    // that a test can keep up with another process that floods the terminal,
    // where echoed() would go on reading for as long as it writes.
    std::string echoed_some();
    // Waits until the terminal has received text, read as echoed() reads;
    // false if it does not within a few seconds.
    bool wait_for_echo(std::string_view text);

private:
    int master_ = -1;
    int slave_ = -1;
    int out_ = -1;
    int err_ = -1;
    int stopped_ = -1;  // the parent's reports of a stop in the background
    int resume_ = -1;   // and how to go on: 'f' or 'b'
    std::string output_file_;
    std::string output_;
    pid_t pid_ = -1;
    termios start_mode_{};
};

// Whether the tests, and so the program, run under AddressSanitizer, whose
// run-time library takes SIGSEGV for itself and needs a larger stack.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitized = true;
#elif defined(__has_feature)
inline constexpr bool address_sanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool address_sanitized = false;
#endif

// The wait status of the child pid once it has ended, or killed by SIGKILL
// when it has not ended within limit.
int wait_or_kill(pid_t pid, std::chrono::seconds limit);

// Everything in the file at path; empty when there is none.
std::string read_file(const std::string& path);

// A body that runs a program with no arguments.
std::function<int()> run_program(const char* path);

bool same_mode(const termios& a, const termios& b);

// The exit status of a child that exited, from its wait status; -1000 for one
// that a signal ended.
int exit_code(int status);
