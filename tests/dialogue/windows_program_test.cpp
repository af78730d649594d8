#include "dialogue/answers.hpp"
#include "support/console_wait.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

enum class Screen { none, shared };

// Runs the program with standard input from a file holding input and standard
// output to a file; with no console, or else sharing this one, where while it
// waits for a key the key wait's check runs and types one. With the screen
// shared, standard output is this console's screen.
ProgramRun run(std::string_view input, const std::function<void()>& during_wait = nullptr,
               Screen screen = Screen::none) {
    const HANDLE in = temporary_file();
    const HANDLE out = temporary_file();
    DWORD written = 0;
    WriteFile(in, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    SetFilePointer(in, 0, nullptr, FILE_BEGIN);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE console_output =
        screen == Screen::shared
            ? CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr)
            : INVALID_HANDLE_VALUE;
    startup.hStdOutput = screen == Screen::shared ? console_output : out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    std::string command = program_path();
    ProgramRun result{0, {}};
    const DWORD console = during_wait ? 0 : DETACHED_PROCESS;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, console, nullptr, nullptr,
                       &startup, &process) != 0) {
        if (during_wait) {
            during_wait();
        }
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
    if (console_output != INVALID_HANDLE_VALUE) {
        CloseHandle(console_output);
    }
    return result;
}

HANDLE console_input() {
    return CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

void type_character(HANDLE console, wchar_t character) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.uChar.UnicodeChar = character;
    DWORD written = 0;
    WriteConsoleInputW(console, &r, 1, &written);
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

// Whatever the console's code pages, the run has 866 for both: the texts go out
// as the same bytes, and ж typed on the console arrives as its code page 866
// byte. The code pages are as they were once the program has ended.
TEST(windows_program, switches_the_console_to_code_page_866_for_its_run) {
    const HANDLE console = console_input();
    ASSERT_NE(console, INVALID_HANDLE_VALUE) << "no console: run the test on a terminal";
    struct CodePages {
        UINT output;
        UINT input;
    };
    for (const CodePages before :
         {CodePages{437, 437}, CodePages{65001, 65001}, CodePages{1252, 850}}) {
        SCOPED_TRACE(testing::Message() << before.output << " " << before.input);
        ASSERT_NE(SetConsoleOutputCP(before.output), 0);
        ASSERT_NE(SetConsoleCP(before.input), 0);
        const ProgramRun r = run("2\n", [&] {
            EXPECT_TRUE(wait_until_input_modes_off(console));
            EXPECT_EQ(GetConsoleOutputCP(), 866U);
            EXPECT_EQ(GetConsoleCP(), 866U);
            type_character(console, L'\u0436');
        });
        EXPECT_EQ(static_cast<int>(r.exit_code), -90);
        EXPECT_EQ(r.output, with_crlf(answer("3.24739")));
        EXPECT_EQ(GetConsoleOutputCP(), before.output);
        EXPECT_EQ(GetConsoleCP(), before.input);
    }
    CloseHandle(console);
}

// Everything the console's screen holds, as its Unicode characters.
std::wstring screen_text() {
    const HANDLE screen =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring text;
    if (GetConsoleScreenBufferInfo(screen, &info) != 0) {
        text.resize(static_cast<std::size_t>(info.dwSize.X) *
                    static_cast<std::size_t>(info.dwSize.Y));
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), {0, 0},
                                    &read);
        text.resize(read);
    }
    CloseHandle(screen);
    return text;
}

// Written to the console itself, the texts show as Cyrillic letters, whatever
// code page the console had.
TEST(windows_program, shows_its_texts_in_cyrillic_on_the_console) {
    const HANDLE console = console_input();
    ASSERT_NE(console, INVALID_HANDLE_VALUE) << "no console: run the test on a terminal";
    ASSERT_NE(SetConsoleOutputCP(437), 0);
    std::wstring shown;
    const ProgramRun r = run(
        "2\n",
        [&] {
            EXPECT_TRUE(wait_until_input_modes_off(console));
            shown = screen_text();
            type_character(console, L'q');
        },
        Screen::shared);
    EXPECT_EQ(r.exit_code, static_cast<DWORD>('q'));
    EXPECT_NE(shown.find(L"\u0412\u0432\u0435\u0434\u0438\u0442\u0435 \u0445:"), std::wstring::npos)
        << "the prompt's first word is not on the screen";
    EXPECT_NE(shown.find(L"\u0434\u043b\u044f \u0432\u044b\u0445\u043e\u0434\u0430"),
              std::wstring::npos)
        << "the hint is not on the screen";
    CloseHandle(console);
}

// What Explorer's properties and Get-Item's VersionInfo read.
TEST(windows_program, carries_its_name_and_version) {
    const std::string path = program_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0U);
    std::string info(size, '\0');
    ASSERT_NE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()), 0);
    const auto value = [&](const char* name) {
        void* text = nullptr;
        UINT length = 0;
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        if (VerQueryValueA(info.data(), key.c_str(), &text, &length) == 0 || length == 0) {
            return std::string();
        }
        return std::string(static_cast<const char*>(text));
    };
    EXPECT_EQ(value("ProductName"), "ycalc");
    EXPECT_EQ(value("ProductVersion"), YCALC_VERSION);
    EXPECT_EQ(value("FileVersion"), YCALC_VERSION);
    EXPECT_NE(value("FileDescription").find("ycalc"), std::string::npos);
}

TEST(windows_program, reads_lines_that_end_in_crlf) {
    const ProgramRun r = run("2\r\n");
    EXPECT_EQ(r.output, with_crlf(answer("3.24739")));
}

}  // namespace
