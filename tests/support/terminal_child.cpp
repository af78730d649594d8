#include "support/terminal_child.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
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

// In the session leader: forks; the new process returns in a process group of
// its own, which has the terminal unless it starts in the background, while this
// one waits for it and ends as it ended.
void run_as_job(int terminal, bool in_background) {
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        if (!in_background) {
            // A process outside the foreground that sets it is sent SIGTTOU;
            // an ignored action must not outlive this, since exec keeps it.
            std::signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(terminal, getpid());
            std::signal(SIGTTOU, SIG_DFL);
        }
        return;
    }
    setpgid(job, job);
    int status = 0;
    for (;;) {
        if (waitpid(job, &status, in_background ? WUNTRACED : 0) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::_Exit(127);
        }
        if (!WIFSTOPPED(status)) {
            break;
        }
        // fg: the terminal to the job, then on with it.
        tcsetpgrp(terminal, job);
        kill(-job, SIGCONT);
        in_background = false;
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

TerminalChild::TerminalChild(const ChildSetup& setup, const std::function<int()>& body) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::abort();
    }
    tcgetattr(slave_, &start_mode_);
    if (setup.input_flags != 0) {
        start_mode_.c_iflag |= setup.input_flags;
        tcsetattr(slave_, TCSANOW, &start_mode_);
        tcgetattr(slave_, &start_mode_);
    }
    const int in = input_file(setup.input);
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    pipe(err_pipe);
    if (setup.output == Output::pipe || setup.output == Output::broken_pipe) {
        pipe(out_pipe);
    }
    if (setup.output == Output::broken_pipe) {
        close(out_pipe[0]);  // no reader, before the child can write
        out_pipe[0] = -1;
    }

    std::fflush(nullptr);  // nothing buffered here may be written twice
    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        if (setup.terminal) {
            ioctl(slave_, TIOCSCTTY, 0);
        }
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        dup2(in, STDIN_FILENO);
        switch (setup.output) {
        case Output::pipe:
        case Output::broken_pipe: dup2(out_pipe[1], STDOUT_FILENO); break;
        case Output::closed: close(STDOUT_FILENO); break;
        case Output::full_device: {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
            close(full);
            break;
        }
        }
        dup2(err_pipe[1], STDERR_FILENO);
        if (setup.job_control) {
            run_as_job(slave_, setup.start_in_background);
        }
        for (int fd : {in, master_, slave_, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > STDERR_FILENO) {
                close(fd);
            }
        }
        const int status = body();
        std::fflush(stdout);
        std::_Exit(status);
    }
    close(in);
    if (out_pipe[1] >= 0) {
        close(out_pipe[1]);
    }
    close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
}

TerminalChild::~TerminalChild() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, out_, err_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool TerminalChild::wait_for_raw_mode() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((mode().c_lflag & ICANON) == 0) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        pause(std::chrono::milliseconds(1));
    }
    return false;
}

void TerminalChild::type(std::string_view bytes) { write(master_, bytes.data(), bytes.size()); }

void TerminalChild::pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

void TerminalChild::send(int signal_number) { kill(pid_, signal_number); }

void TerminalChild::send_to_foreground(int signal_number) {
    kill(-tcgetpgrp(master_), signal_number);
}

bool TerminalChild::wait_until_stopped() {
    const std::string stat = "/proc/" + std::to_string(tcgetpgrp(master_)) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // pid (command) state ...: the state follows the last ")".
        std::FILE* file = std::fopen(stat.c_str(), "r");
        char line[512] = {};
        const bool got = file != nullptr && std::fgets(line, sizeof line, file) != nullptr;
        if (file != nullptr) {
            std::fclose(file);
        }
        const char* close = got ? std::strrchr(line, ')') : nullptr;
        if (close != nullptr && close[1] == ' ' && close[2] == 'T') {
            return true;
        }
        pause(std::chrono::milliseconds(1));
    }
    return false;
}

int TerminalChild::wait() {
    // A child still running after this long is stuck in its wait: it is killed,
    // and its status says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        pause(std::chrono::milliseconds(1));
    }
    pid_ = -1;
    return status;
}

void TerminalChild::set_mode(const termios& mode) { tcsetattr(slave_, TCSANOW, &mode); }

std::string TerminalChild::output() { return read_all(out_); }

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
