// The console on Windows: the console input device CONIN$, read as key events
// whatever standard input is redirected from.

#include "console/console.hpp"
#include "console/key_device.hpp"
#include "console/key_table.hpp"

#include <windows.h>

// The key table names its keys by their virtual-key codes.
static_assert(static_cast<int>(Key::backspace) == VK_BACK);
static_assert(static_cast<int>(Key::tab) == VK_TAB);
static_assert(static_cast<int>(Key::enter) == VK_RETURN);
static_assert(static_cast<int>(Key::escape) == VK_ESCAPE);
static_assert(static_cast<int>(Key::space) == VK_SPACE);
static_assert(static_cast<int>(Key::page_up) == VK_PRIOR);
static_assert(static_cast<int>(Key::page_down) == VK_NEXT);
static_assert(static_cast<int>(Key::end) == VK_END);
static_assert(static_cast<int>(Key::home) == VK_HOME);
static_assert(static_cast<int>(Key::left) == VK_LEFT);
static_assert(static_cast<int>(Key::up) == VK_UP);
static_assert(static_cast<int>(Key::right) == VK_RIGHT);
static_assert(static_cast<int>(Key::down) == VK_DOWN);
static_assert(static_cast<int>(Key::insert) == VK_INSERT);
static_assert(static_cast<int>(Key::del) == VK_DELETE);
static_assert(static_cast<int>(keypad_digit_key(0)) == VK_NUMPAD0);
static_assert(static_cast<int>(keypad_digit_key(9)) == VK_NUMPAD9);
static_assert(static_cast<int>(Key::keypad_multiply) == VK_MULTIPLY);
static_assert(static_cast<int>(Key::keypad_add) == VK_ADD);
static_assert(static_cast<int>(Key::keypad_subtract) == VK_SUBTRACT);
static_assert(static_cast<int>(Key::keypad_decimal) == VK_DECIMAL);
static_assert(static_cast<int>(Key::keypad_divide) == VK_DIVIDE);
static_assert(static_cast<int>(function_key(1)) == VK_F1);
static_assert(static_cast<int>(function_key(12)) == VK_F12);
static_assert(static_cast<int>(Key::semicolon) == VK_OEM_1);
static_assert(static_cast<int>(Key::equals) == VK_OEM_PLUS);
static_assert(static_cast<int>(Key::comma) == VK_OEM_COMMA);
static_assert(static_cast<int>(Key::minus) == VK_OEM_MINUS);
static_assert(static_cast<int>(Key::full_stop) == VK_OEM_PERIOD);
static_assert(static_cast<int>(Key::slash) == VK_OEM_2);
static_assert(static_cast<int>(Key::grave) == VK_OEM_3);
static_assert(static_cast<int>(Key::left_bracket) == VK_OEM_4);
static_assert(static_cast<int>(Key::backslash) == VK_OEM_5);
static_assert(static_cast<int>(Key::right_bracket) == VK_OEM_6);
static_assert(static_cast<int>(Key::apostrophe) == VK_OEM_7);

// Standard output is in text mode from the start, and a failed write on Windows
// raises nothing: there is nothing to prepare.
void prepare_console() {}

namespace {

unsigned modifiers_of(DWORD state) {
    unsigned modifiers = 0;
    if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) {
        modifiers |= alt_held;
    }
    if ((state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) {
        modifiers |= ctrl_held;
    }
    if ((state & SHIFT_PRESSED) != 0) {
        modifiers |= shift_held;
    }
    return modifiers;
}

// Events one at a time until a key press gives a code. Releases, mouse, focus,
// menu and buffer-size events, and keys without a code, are passed over.
int read_key(HANDLE console, int& pending) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (ReadConsoleInputA(console, &record, 1, &count) == 0 || count != 1) {
            return -1;
        }
        if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == 0) {
            continue;
        }
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        const auto character = static_cast<unsigned char>(key.uChar.AsciiChar);
        if (character != 0) {
            return character_code(character);
        }
        if (key.wVirtualKeyCode > 0xFF) {
            continue;  // no virtual-key code is this large
        }
        const int code = key_code(static_cast<Key>(key.wVirtualKeyCode),
                                  modifiers_of(key.dwControlKeyState), pending);
        if (code != key_ignored) {
            return code;
        }
    }
}

}  // namespace

int wait_key_press(int& pending) {
    HANDLE console =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return -1;  // no console
    }
    int result = -1;
    DWORD saved_mode = 0;
    // Every input mode off: no line input, no echo, and Ctrl+C is a key.
    if (GetConsoleMode(console, &saved_mode) != 0 && SetConsoleMode(console, 0) != 0) {
        result = read_key(console, pending);
        if (SetConsoleMode(console, saved_mode) == 0) {
            result = -1;
        }
    }
    CloseHandle(console);
    return result;
}
