// The console on Windows: the console input device CONIN$, read as key events
// whatever standard input is redirected from.

#include "console/windows/console_device.hpp"

#include "console/console.hpp"
#include "console/windows/console_records.hpp"
#include "console/key_device.hpp"
#include "console/key_table.hpp"

#include <atomic>
#include <clocale>
#include <cstdlib>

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

static_assert(right_alt_pressed == RIGHT_ALT_PRESSED);
static_assert(left_alt_pressed == LEFT_ALT_PRESSED);
static_assert(right_ctrl_pressed == RIGHT_CTRL_PRESSED);
static_assert(left_ctrl_pressed == LEFT_CTRL_PRESSED);
static_assert(shift_pressed == SHIFT_PRESSED);
static_assert(alt_key == VK_MENU);

namespace {

// The texts are code page 866 bytes, and a key's character arrives in the input
// code page: for the run, the console's output and input code pages are 866.
constexpr UINT texts_code_page = 866;

// What the run changed, to be put back however it ends. The control handler
// reads these on a thread of its own while the main thread writes them: each is
// atomic, and each saved value is stored before what says it is there.
// Putting back twice does no harm.
std::atomic<UINT> saved_output_code_page{0};  // 0: no console, nothing changed
std::atomic<UINT> saved_input_code_page{0};
std::atomic<DWORD> saved_mode{0};
std::atomic<HANDLE> waiting_console{INVALID_HANDLE_VALUE};  // while the modes are off
// Control handlers that may hold waiting_console's handle. A handler counts
// itself in before it loads the handle and out after its last use; the wait
// stores INVALID_HANDLE_VALUE, then closes the handle only once none is
// counted in. In the atomics' single order, a handler that loaded the handle
// counted itself in before the wait's store, so the wait sees it and waits.
std::atomic<int> handlers_using_console{0};
static_assert(std::atomic<UINT>::is_always_lock_free && std::atomic<DWORD>::is_always_lock_free &&
              std::atomic<HANDLE>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void put_back_code_pages() {
    const UINT output_code_page = saved_output_code_page;
    if (output_code_page != 0) {
        SetConsoleOutputCP(output_code_page);
        SetConsoleCP(saved_input_code_page);
    }
}

// Events one at a time until a key press gives a code.
KeyCode read_key(HANDLE console) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (ReadConsoleInputA(console, &record, 1, &count) == 0 || count != 1) {
            return wait_failed;
        }
        ConsoleRecord plain{};
        if (record.EventType == KEY_EVENT) {
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            plain = {true, key.bKeyDown != 0, key.wVirtualKeyCode,
                     static_cast<unsigned char>(key.uChar.AsciiChar), key.dwControlKeyState};
        }
        if (const auto code = press_code(console_key_press(plain))) {
            return *code;
        }
    }
}

}  // namespace

BOOL WINAPI put_console_back(DWORD /*event*/) {
    ++handlers_using_console;
    HANDLE console = waiting_console;
    if (console != INVALID_HANDLE_VALUE) {
        SetConsoleMode(console, saved_mode);
    }
    --handlers_using_console;
    put_back_code_pages();
    return FALSE;
}

// Standard output is in text mode from the start, and a failed write on Windows
// raises nothing. With a console, also when standard input and output are
// redirected, its code pages are switched for the run.
void prepare_console() {
    const UINT output_code_page = GetConsoleOutputCP();
    const UINT input_code_page = GetConsoleCP();
    if (output_code_page == 0 || input_code_page == 0) {
        return;  // no console
    }
    saved_input_code_page = input_code_page;
    saved_output_code_page = output_code_page;
    SetConsoleOutputCP(texts_code_page);
    SetConsoleCP(texts_code_page);
    // Windows' C runtime passes a text's bytes to the console as they are; Wine's
    // converts them to characters by the C runtime's code page, which is then
    // 866 too. Numbers stay in the "C" locale, and bytes written to a file or
    // pipe are unchanged either way. No other thread runs yet.
    static_cast<void>(std::setlocale(LC_CTYPE, ".866"));  // NOLINT(concurrency-mt-unsafe)
    static_cast<void>(std::atexit(put_back_code_pages));
    SetConsoleCtrlHandler(put_console_back, TRUE);
}

KeyCode wait_key_press() {
    HANDLE console =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return wait_failed;  // no console
    }
    KeyCode result = wait_failed;
    // Every input mode off: no line input, no echo, and Ctrl+C is a key.
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode) != 0) {
        saved_mode = mode;
        waiting_console = console;
        if (SetConsoleMode(console, 0) != 0) {
            result = read_key(console);
        }
        if (SetConsoleMode(console, mode) == 0) {
            result = wait_failed;
        }
        waiting_console = INVALID_HANDLE_VALUE;
        while (handlers_using_console != 0) {
            Sleep(0);  // a handler is setting the mode: the handle is still its
        }
    }
    CloseHandle(console);
    return result;
}
