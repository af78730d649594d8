#include "console/console.hpp"
#include "console/windows/console_device.hpp"
#include "support/console_wait.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int none = -1;

INPUT_RECORD key(WORD virtual_key, unsigned char character, DWORD state = 0, bool down = true) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    r.Event.KeyEvent.uChar.AsciiChar = static_cast<CHAR>(character);
    r.Event.KeyEvent.dwControlKeyState = state;
    return r;
}

INPUT_RECORD event_of_type(WORD type) {
    INPUT_RECORD r{};
    r.EventType = type;
    return r;
}

// A mouse wheel turned one notch: read as a key record, its fields would make a
// press of Ctrl+F9.
INPUT_RECORD mouse_wheel() {
    INPUT_RECORD r{};
    r.EventType = MOUSE_EVENT;
    r.Event.MouseEvent.dwMousePosition = {10, 5};
    r.Event.MouseEvent.dwButtonState = 120U << 16;
    r.Event.MouseEvent.dwEventFlags = MOUSE_WHEELED;
    return r;
}

struct KeyWaitCase {
    const char* name;
    std::vector<INPUT_RECORD> records;
    int code;
    int pending;  // what a second wait_key returns at once
};

const KeyWaitCase cases[] = {
    {"Esc", {key(VK_ESCAPE, 27)}, 27, none},
    {"events that are no key press are passed over",
     {key('A', 'a', 0, false), event_of_type(MOUSE_EVENT), event_of_type(FOCUS_EVENT),
      event_of_type(MENU_EVENT), event_of_type(WINDOW_BUFFER_SIZE_EVENT), key(VK_ESCAPE, 27)},
     27,
     none},
    {"a mouse wheel turned is passed over", {mouse_wheel(), key(VK_ESCAPE, 27)}, 27, none},
    {"Shift, Ctrl and Alt alone are passed over",
     {key(VK_SHIFT, 0, SHIFT_PRESSED), key(VK_CONTROL, 0, LEFT_CTRL_PRESSED),
      key(VK_MENU, 0, LEFT_ALT_PRESSED), key(VK_CAPITAL, 0), key(VK_ESCAPE, 27)},
     27,
     none},
    {"Enter", {key(VK_RETURN, 13)}, 13, none},
    {"Ctrl+Enter", {key(VK_RETURN, 10, LEFT_CTRL_PRESSED)}, 10, none},
    {"Backspace", {key(VK_BACK, 8)}, 8, none},
    {"Ctrl+Backspace", {key(VK_BACK, 127, RIGHT_CTRL_PRESSED)}, 127, none},
    {"Ctrl+C is a key", {key('C', 3, LEFT_CTRL_PRESSED)}, 3, none},
    {"F1", {key(VK_F1, 0)}, 0, 59},
    {"Alt+F1", {key(VK_F1, 0, RIGHT_ALT_PRESSED)}, 0, 104},
    {"Ctrl+Alt+F1 takes Alt's column",
     {key(VK_F1, 0, LEFT_ALT_PRESSED | LEFT_CTRL_PRESSED)},
     0,
     104},
    {"Ctrl+2", {key('2', 0, LEFT_CTRL_PRESSED)}, 0, 3},
    {"Ctrl+6", {key('6', 0, LEFT_CTRL_PRESSED)}, 30, none},
    {"Ctrl+1 has no code", {key('1', 0, LEFT_CTRL_PRESSED), key(VK_ESCAPE, 27)}, 27, none},
    {"Shift+1 carries !", {key('1', '!', SHIFT_PRESSED)}, 33, none},
    {"Shift+0 carries )", {key('0', ')', SHIFT_PRESSED)}, 41, none},
    // Alt held while keypad digits are typed: the digits carry nothing, and
    // the character comes on Alt's release (Alt+166 is zhe in code page 866).
    {"Alt+166 types zhe",
     {key(VK_MENU, 0, LEFT_ALT_PRESSED), key(VK_NUMPAD1, 0, LEFT_ALT_PRESSED),
      key(VK_NUMPAD1, 0, LEFT_ALT_PRESSED, false), key(VK_NUMPAD6, 0, LEFT_ALT_PRESSED),
      key(VK_NUMPAD6, 0, LEFT_ALT_PRESSED, false), key(VK_NUMPAD6, 0, LEFT_ALT_PRESSED),
      key(VK_NUMPAD6, 0, LEFT_ALT_PRESSED, false), key(VK_MENU, 0xA6, 0, false),
      key(VK_ESCAPE, 27)},
     -90,
     none},
    {"Alt released with nothing typed is passed over",
     {key(VK_MENU, 0, LEFT_ALT_PRESSED), key(VK_MENU, 0, 0, false), key(VK_ESCAPE, 27)},
     27,
     none},
    // A dead key (German ^) carries nothing; the next key press carries what it
    // composed, or, where nothing composes, the dead key's own character before
    // the next key's.
    {"a dead key, then a key that does not compose with it",
     {key(VK_OEM_5, 0), key(VK_OEM_5, 0, 0, false), key('X', '^'), key('X', 'x')},
     94,
     none},
    {"a dead key with Shift (US International ^)",
     {key('6', 0, SHIFT_PRESSED), key('6', 0, SHIFT_PRESSED, false), key('E', 0x88)},
     -120,
     none},
    {"Shift+keypad 5", {key(VK_NUMPAD5, 0, SHIFT_PRESSED)}, 0, 76},
    {"Ctrl+keypad 9", {key(VK_NUMPAD9, 0, LEFT_CTRL_PRESSED)}, 0, 132},
    {"keypad 7", {key(VK_NUMPAD7, 0)}, 55, none},
    {"Ctrl+keypad *", {key(VK_MULTIPLY, 0, RIGHT_CTRL_PRESSED)}, 0, 150},
    {"Up", {key(VK_UP, 0)}, 0, 72},
    {"a Cyrillic letter in code page 866", {key('F', 0xA6)}, -90, none},
    {"Alt+a carries a", {key('A', 'a', LEFT_ALT_PRESSED)}, 97, none},
};

class windows_wait_key : public testing::Test {
protected:
    void SetUp() override {
        console_ =
            CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(console_, INVALID_HANDLE_VALUE) << "no console: run the test on a terminal";
    }
    void TearDown() override { CloseHandle(console_); }

    // Puts the records into the console's input once the key wait has switched
    // every input mode off, as if typed during the wait. Written any earlier,
    // Ctrl+C would still be processed as a signal.
    std::thread type_during_wait(const std::vector<INPUT_RECORD>& records) {
        FlushConsoleInputBuffer(console_);
        return std::thread([this, &records] {
            if (!wait_until_input_modes_off(console_)) {
                ADD_FAILURE() << "the input modes were never switched off";
                return;
            }
            DWORD written = 0;
            WriteConsoleInputA(console_, records.data(), static_cast<DWORD>(records.size()),
                               &written);
            EXPECT_EQ(written, records.size());
        });
    }

    DWORD mode() {
        DWORD m = 0;
        GetConsoleMode(console_, &m);
        return m;
    }

    HANDLE console_ = INVALID_HANDLE_VALUE;
};

// Wine does not deliver Ctrl+Break to a waiting program, so the handler is
// called as the console would call it, on a thread of its own while the wait
// has the console: it puts back the input mode and the code pages, and lets the
// default handling end the process.
TEST_F(windows_wait_key, puts_the_console_back_on_ctrl_break_and_close) {
    const UINT output_code_page = GetConsoleOutputCP();
    const UINT input_code_page = GetConsoleCP();
    for (const DWORD event : {DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_CLOSE_EVENT},
                              DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        SCOPED_TRACE(event);
        ASSERT_NE(SetConsoleOutputCP(437), 0);
        ASSERT_NE(SetConsoleCP(65001), 0);
        prepare_console();
        EXPECT_EQ(GetConsoleOutputCP(), 866U);
        EXPECT_EQ(GetConsoleCP(), 866U);
        const DWORD before = mode();
        FlushConsoleInputBuffer(console_);
        int code = 0;
        std::thread waiting([&code] { code = wait_key(); });
        EXPECT_TRUE(wait_until_input_modes_off(console_));
        BOOL handled = TRUE;
        std::thread handler([&handled, event] { handled = put_console_back(event); });
        handler.join();
        EXPECT_EQ(handled, FALSE);
        EXPECT_EQ(mode(), before);
        EXPECT_EQ(GetConsoleOutputCP(), 437U);
        EXPECT_EQ(GetConsoleCP(), 65001U);

        const INPUT_RECORD esc = key(VK_ESCAPE, 27);
        DWORD written = 0;
        WriteConsoleInputA(console_, &esc, 1, &written);
        waiting.join();
        EXPECT_EQ(code, 27);
    }
    SetConsoleOutputCP(output_code_page);
    SetConsoleCP(input_code_page);
}

TEST_F(windows_wait_key, reads_one_key_press_from_the_console) {
    for (const KeyWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD before = mode();
        std::thread typist = type_during_wait(c.records);
        EXPECT_EQ(wait_key(), c.code);
        typist.join();
        EXPECT_EQ(mode(), before);
        if (c.pending != none) {
            EXPECT_EQ(wait_key(), c.pending);
        }
    }
}

}  // namespace
