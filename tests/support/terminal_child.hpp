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
};

struct ChildSetup {
    std::string input;
    Output output = Output::pipe;
    bool terminal = true;
    // As a shell runs a job: the body in a process group of its own, in the
    // terminal's foreground, below a parent in the session that waits for it.
    // Without it the body leads its session, and its process group is orphaned:
    // the kernel discards the stop signals sent to it.
    bool job_control = false;
    // With job_control: the job starts in the background, and the parent
    // brings it to the foreground (tcsetpgrp, SIGCONT) once it stops, as a
    // shell's fg does.
    bool start_in_background = false;
    // Input flags the terminal has on from the start, beside its defaults.
    tcflag_t input_flags = 0;
};

class TerminalChild {
public:
    // body runs in the child; its result is the child's exit status.
    TerminalChild(const ChildSetup& setup, const std::function<int()>& body);
    ~TerminalChild();
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    // Waits until the child has switched the terminal out of canonical mode;
    // false if it ends or does not do so within a few seconds.
    bool wait_for_raw_mode();
    void type(std::string_view bytes);
    void pause(std::chrono::milliseconds time);
    void send(int signal_number);
    // To the terminal's foreground process group, as Ctrl+Z or a shell's fg do.
    void send_to_foreground(int signal_number);
    // Waits until the foreground process group's leader is stopped; false if
    // it is not within a few seconds.
    bool wait_until_stopped();

    // The child's wait status once it has ended, or killed by SIGKILL when it
    // has not ended within a few seconds.
    int wait();

    std::string output();
    std::string errors();
    termios mode() const;
    void set_mode(const termios& mode);
    const termios& mode_at_start() const { return start_mode_; }
    // What the child left unread in the terminal's input, and what the
    // terminal echoed: call both after wait().
    std::string unread_input();
    std::string echoed();

private:
    int master_ = -1;
    int slave_ = -1;
    int out_ = -1;
    int err_ = -1;
    pid_t pid_ = -1;
    termios start_mode_{};
};

// A body that runs a program with no arguments.
std::function<int()> run_program(const char* path);

bool same_mode(const termios& a, const termios& b);
