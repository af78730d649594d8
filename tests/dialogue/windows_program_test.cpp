#include "dialogue/answers.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The build's path on the Unix side, as Wine's drive Z: sees it.
std::string program_path() {
    std::string path = "Z:";
    for (const char c : std::string_view(YCALC_PATH)) {
        path += c == '/' ? '\\' : c;
    }
    return path;
}

std::string with_crlf(std::string_view text) {
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

// A new file of its own, gone when closed, that a child process inherits.
HANDLE temporary_file() {
    char directory[MAX_PATH];
    char path[MAX_PATH];
    GetTempPathA(sizeof directory, directory);
    GetTempFileNameA(directory, "yc", 0, path);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                       nullptr);
}

struct ProgramRun {
    DWORD exit_code;
    std::string output;
};

// Runs the program with no console, standard input from a file holding input and
// standard output to a file.
ProgramRun run(std::string_view input) {
    const HANDLE in = temporary_file();
    const HANDLE out = temporary_file();
    DWORD written = 0;
    WriteFile(in, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    SetFilePointer(in, 0, nullptr, FILE_BEGIN);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    std::string command = program_path();
    ProgramRun result{0, {}};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                       nullptr, &startup, &process) != 0) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << command;
    }

    SetFilePointer(out, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(out, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        result.output.append(buffer, got);
    }
    CloseHandle(in);
    CloseHandle(out);
    return result;
}

// Without a console the key wait fails at once: exit code -1. Standard output is
// in text mode, so each line feed leaves as CR LF, and nothing goes to standard
// error, which shares the file.
TEST(windows_program, answers_each_typed_line) {
    for (const DialogueCase& c : dialogue_cases()) {
        SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
        const ProgramRun r = run(c.input);
        EXPECT_EQ(r.exit_code, static_cast<DWORD>(-1));
        EXPECT_EQ(r.output, with_crlf(c.output));
    }
}

TEST(windows_program, reads_lines_that_end_in_crlf) {
    const ProgramRun r = run("2\r\n");
    EXPECT_EQ(r.output, with_crlf(answer("3.24739")));
}

}  // namespace
