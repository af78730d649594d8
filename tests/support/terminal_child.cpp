#include "support/terminal_child.hpp"

#include "support/poll_until.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string read_all(int fd) {
    std::string text;
    if (fd < 0) {
        return text;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return text;
        }
    }
}

int input_file(const std::string& text) {
    std::FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
    const int fd = dup(fileno(file));
    std::fclose(file);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The terminal to the process group, from a process that may be in the
// background: it is sent SIGTTOU unless that is ignored, and an ignored action
// must not outlive this, since exec keeps it.
void give_terminal(int terminal, pid_t group) {
    std::signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(terminal, group);
    std::signal(SIGTTOU, SIG_DFL);
}

// In the session leader: forks; the new process returns in a process group of
// its own, which has the terminal unless it starts in the background, while this
// one waits for it and ends as it ended. It reports each stop of the job on
// stopped. Where it acts as an interactive shell (always for a job started in
// the background), it then takes the terminal back and lets the job go on as
// resume says: in the foreground ('f') or in the background ('b').
void run_as_job(int terminal, bool in_background, bool as_a_shell, int stopped, int resume) {
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        if (!in_background) {
            give_terminal(terminal, getpid());
        }
        return;
    }
    setpgid(job, job);
    int status = 0;
    for (;;) {
        if (waitpid(job, &status, WUNTRACED) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::_Exit(127);
        }
        if (!WIFSTOPPED(status)) {
            break;
        }
        if (!as_a_shell) {
            if (write(stopped, "s", 1) != 1) {
                std::_Exit(127);
            }
            continue;  // the test continues the job itself
        }
        give_terminal(terminal, getpgrp());
        char how = 0;
        if (write(stopped, "s", 1) != 1 || read(resume, &how, 1) != 1) {
            std::_Exit(127);
        }
        if (how == 'f') {
            give_terminal(terminal, job);
        }
        kill(-job, SIGCONT);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The descriptors the child gets beside the terminal, and the ends the test
// keeps of them.
struct ChildEnds {
    int in = -1;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int stopped[2] = {-1, -1};
    int resume[2] = {-1, -1};
    int out_file = -1;
};

void make_pipe(int (&ends)[2]) {
    if (pipe(ends) != 0) {
        std::perror("pipe");
        std::abort();
    }
}

// A pseudo-terminal by the calls every POSIX system has: openpty's header
// differs (<pty.h> on Linux, <libutil.h> on FreeBSD, <util.h> on macOS).
void open_pseudo_terminal(int& master, int& slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    const char* slave_name =
        master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    slave = slave_name != nullptr ? open(slave_name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        std::perror("a pseudo-terminal");
        std::abort();
    }
}

// Sets the terminal's mode as the setup asks, and returns it as the driver took it.
termios set_start_mode(int slave, const ChildSetup& setup) {
    termios mode{};
    tcgetattr(slave, &mode);
    mode.c_iflag |= setup.input_flags;
#ifdef IUTF8
    if (setup.sends_utf8) {
        mode.c_iflag |= IUTF8;
    } else {
        mode.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    }
#endif
    if (setup.erase != 0) {
        mode.c_cc[VERASE] = setup.erase;
    }
    if (setup.minimum != 0) {
        mode.c_cc[VMIN] = setup.minimum;
    }
    if (setup.timeout != 0) {
        mode.c_cc[VTIME] = setup.timeout;
    }
    tcsetattr(slave, TCSANOW, &mode);
    tcgetattr(slave, &mode);
    if (setup.output_suspended) {
        tcflow(slave, TCOOFF);
    }
    return mode;
}

// Standard input, the output and error pipes, the file standard output may go
// to (its name in output_file), and the job's reports.
ChildEnds make_ends(const ChildSetup& setup, int slave, std::string& output_file) {
    ChildEnds ends;
    ends.in = setup.input_from_terminal ? dup(slave) : input_file(setup.input);
    make_pipe(ends.err);
    if (setup.output == Output::pipe || setup.output == Output::broken_pipe) {
        make_pipe(ends.out);
    }
    if (setup.job_control) {
        make_pipe(ends.stopped);
        make_pipe(ends.resume);
    }
    if (setup.output == Output::file) {
        char name[] = "/tmp/ycalc-output-XXXXXX";
        ends.out_file = mkstemp(name);
        if (ends.out_file < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        output_file = name;
    }
    if (setup.output == Output::broken_pipe) {
        close(ends.out[0]);  // no reader, before the child can write
        ends.out[0] = -1;
    }
    return ends;
}

// In the child: a session of its own with the terminal as its controlling one
// (unless there is none), the standard descriptors as the setup says, no core
// files; then, as a job where asked, the body.
[[noreturn]] void run_child(const ChildSetup& setup, const ChildEnds& ends, int master, int slave,
                            const std::function<int()>& body) {
    setsid();
    // Every signal's action the default and none blocked, as a terminal's
    // shell starts its jobs, whatever the test was started with: a background
    // job of a shell without job control (`tests/run &` in a script) has SIGINT
    // and SIGQUIT ignored, which the program would then keep ignored.
    for (int s = 1; s < NSIG; ++s) {
        std::signal(s, SIG_DFL);
    }
    sigset_t none{};
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.terminal) {
        ioctl(slave, TIOCSCTTY, 0);
    }
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const auto move_to = [](int fd, int target) {
        if (dup2(fd, target) != target) {
            std::_Exit(126);
        }
    };
    move_to(ends.in, STDIN_FILENO);
    switch (setup.output) {
    case Output::pipe:
    case Output::broken_pipe: move_to(ends.out[1], STDOUT_FILENO); break;
    case Output::file: move_to(ends.out_file, STDOUT_FILENO); break;
    case Output::closed: close(STDOUT_FILENO); break;
    case Output::full_device: {
        const int full = open("/dev/full", O_WRONLY);
        move_to(full, STDOUT_FILENO);
        close(full);
        break;
    }
    }
    move_to(ends.err[1], STDERR_FILENO);
    if (setup.job_control) {
        const bool as_a_shell = setup.shell_takes_the_terminal_back || setup.start_in_background;
        run_as_job(slave, setup.start_in_background, as_a_shell, ends.stopped[1], ends.resume[0]);
    }
    for (int fd :
         {ends.in, master, slave, ends.out[0], ends.out[1], ends.err[0], ends.err[1], ends.out_file,
          ends.stopped[0], ends.stopped[1], ends.resume[0], ends.resume[1]}) {
        if (fd > STDERR_FILENO) {
            close(fd);
        }
    }
    const int status = body();
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace

TerminalChild::TerminalChild(const ChildSetup& setup, const std::function<int()>& body) {
    open_pseudo_terminal(master_, slave_);
    start_mode_ = set_start_mode(slave_, setup);
    const ChildEnds ends = make_ends(setup, slave_, output_file_);
    std::fflush(nullptr);  // nothing buffered here may be written twice
    // Forked once its descriptors are made, not in the member initializers.
    pid_ = fork();  // NOLINT(cppcoreguidelines-prefer-member-initializer)
    if (pid_ == 0) {
        run_child(setup, ends, master_, slave_, body);
    }
    // The child's ends are the child's alone.
    for (int fd :
         {ends.in, ends.out[1], ends.err[1], ends.out_file, ends.stopped[1], ends.resume[0]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    out_ = ends.out[0];
    err_ = ends.err[0];
    stopped_ = ends.stopped[0];
    resume_ = ends.resume[1];
}

TerminalChild::~TerminalChild() {
    // A job still running (a test that failed) goes too, not only its parent.
    const pid_t foreground = master_ >= 0 ? tcgetpgrp(master_) : -1;
    if (foreground > 0 && foreground != getpgrp()) {
        kill(-foreground, SIGKILL);
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, out_, err_, stopped_, resume_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (!output_file_.empty()) {
        unlink(output_file_.c_str());
    }
}

bool TerminalChild::wait_for_raw_mode() {
    // A shell's line editor turns ICANON off too, but not ISIG. A child that
    // ended ends the wait, in vain.
    const auto raw_or_gone = [&] {
        if ((mode().c_lflag & (ICANON | ISIG)) == 0) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    };
    return poll_until(raw_or_gone) && pid_ != -1;
}

void TerminalChild::type(std::string_view bytes) { write(master_, bytes.data(), bytes.size()); }

bool TerminalChild::wait_until_read() {
    int unread = 1;
    return poll_until([&] { return ioctl(slave_, FIONREAD, &unread) != 0 || unread == 0; }) &&
           unread == 0;
}

void TerminalChild::hang_up() {
    close(master_);
    master_ = -1;
}

void TerminalChild::pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

pid_t TerminalChild::foreground() const { return tcgetpgrp(master_); }

void TerminalChild::suspend_output() { tcflow(slave_, TCOOFF); }

void TerminalChild::resume_output() { tcflow(slave_, TCOON); }

void TerminalChild::send(int signal_number) { kill(pid_, signal_number); }

void TerminalChild::send_to_foreground(int signal_number) {
    kill(-tcgetpgrp(master_), signal_number);
}

namespace {

// Waits until fd can be read from or has reached its end; false after a few
// seconds.
bool wait_readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    int n = 0;
    do {
        n = poll(&watched, 1, 10'000);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

}  // namespace

bool TerminalChild::wait_until_stopped() {
    char report = 0;
    return stopped_ >= 0 && wait_readable(stopped_) && read(stopped_, &report, 1) == 1;
}

void TerminalChild::resume_in_foreground() {
    if (write(resume_, "f", 1) != 1) {
        std::perror("resume");
    }
}

void TerminalChild::resume_in_background() {
    if (write(resume_, "b", 1) != 1) {
        std::perror("resume");
    }
}

void TerminalChild::end_session() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool TerminalChild::give_terminal_to_another_session(bool hang_up) {
    const pid_t thief = fork();
    if (thief == 0) {
        // Forcing the terminal away from the session that has it takes root.
        bool taken = setsid() >= 0 && ioctl(slave_, TIOCSCTTY, 1) == 0;
#ifdef __linux__
        // The hang-up sends SIGHUP to the session leader that asked for it.
        std::signal(SIGHUP, SIG_IGN);
        taken = taken && (!hang_up || vhangup() == 0);
#else
        taken = taken && !hang_up;
#endif
        std::_Exit(taken ? 0 : 1);
    }
    int status = 0;
    return thief > 0 && waitpid(thief, &status, 0) == thief && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool TerminalChild::wait_until_asleep() {
    const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
    if (access(status_path.c_str(), R_OK) != 0) {
        pause(std::chrono::milliseconds(200));  // no /proc here: a while instead
        return true;
    }
    return poll_until(
        [&] {
            const std::string status = read_file(status_path);
            return status.find("State:\tS") != std::string::npos &&
                   status.find("SigPnd:\t0000000000000000") != std::string::npos &&
                   status.find("ShdPnd:\t0000000000000000") != std::string::npos;
        },
        std::chrono::seconds(5));
}

bool TerminalChild::wait_until_gone() {
    return poll_until([&] {
        pollfd watched{err_, POLLIN, 0};
        return poll(&watched, 1, 10) == 1 && (watched.revents & POLLHUP) != 0;
    });
}

bool TerminalChild::wait_for_output(std::string_view text) {
    return poll_until([&] { return output().find(text) != std::string::npos; });
}

int wait_or_kill(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    if (!poll_until([&] { return waitpid(pid, &status, WNOHANG) != 0; }, limit)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

int TerminalChild::wait() {
    // A child still running after this long is stuck in its wait: it is killed,
    // and its status says so.
    const int status = wait_or_kill(pid_, std::chrono::seconds(10));
    pid_ = -1;
    return status;
}

void TerminalChild::set_mode(const termios& mode) { tcsetattr(slave_, TCSANOW, &mode); }

std::string TerminalChild::output() {
    if (!output_file_.empty()) {
        return read_file(output_file_);
    }
    output_ += read_all(out_);
    return output_;
}

std::string TerminalChild::errors() { return read_all(err_); }

termios TerminalChild::mode() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

std::string TerminalChild::unread_input() {
    // In canonical mode a partial line cannot be read: look in raw mode.
    termios raw = mode();
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    return read_all(slave_);
}

std::string TerminalChild::echoed() { return read_all(master_); }

std::string TerminalChild::echoed_some() {
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string text(std::size_t{64} * 1024, '\0');
    const ssize_t n = read(master_, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

bool TerminalChild::wait_for_echo(std::string_view text) {
    std::string received;
    return poll_until(
        [&] {
            received += echoed();
            return received.find(text) != std::string::npos;
        },
        std::chrono::seconds(5));
}

std::string read_file(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(file);
    }
    return text;
}

std::function<int()> run_program(const char* path) {
    return [path] {
        execl(path, path, static_cast<char*>(nullptr));
        return 127;
    };
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000; }
