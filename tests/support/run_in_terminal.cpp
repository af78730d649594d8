// Runs a command with a fresh pseudo-terminal as its controlling terminal and its
// standard streams, copies what it writes there to standard output, and exits
// with the command's status. Wine gives a program a console only when it runs
// on a terminal; this gives it one wherever the tests run, with or without a
// standard input of their own.

#include <cstdio>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: run_in_terminal COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        std::perror("forkpty");
        return 2;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO once the command and all it started have let go
        }
        std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
