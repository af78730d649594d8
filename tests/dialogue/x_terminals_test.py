"""Keys typed into real terminal emulators (xterm, kitty, st, qterminal, konsole,
urxvt, mlterm, alacritty, and sakura, lxterminal, xfce4-terminal and
gnome-terminal, built on GNOME's VTE), each under an X server of its own: each
key of the table, the code the program exits with, and the terminal's key forms
and its cursor after the last run as they were before the first.
Usage: x_terminals_test.py PROGRAM [TERMINAL...]; prints one line a key and
"N passed, N failed"; exit status 77 when a tool is missing."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import x_terminal  # noqa: E402

WAITS = "wait"  # the key ends no wait: q typed next does

# Each key with the codes that count as right: its key table cell's code (0 for
# an extended code, whose second half the exit status does not show), or the
# character the key carries (Alt+a gives a, as a Windows console reports it).
KEYS = [
    ("Esc", ["Escape"], {27}),
    ("Enter", ["Return"], {13}),
    ("Tab", ["Tab"], {9}),
    ("Backspace", ["BackSpace"], {8}),
    ("Ctrl+Enter", ["ctrl+Return"], {10}),
    ("Alt+Enter", ["alt+Return"], {0, 13}),
    ("Shift+Enter", ["shift+Return"], {13}),
    ("Ctrl+Tab", ["ctrl+Tab"], {0}),
    ("Alt+Tab", ["alt+Tab"], {0, 9}),
    ("Shift+Tab", ["shift+Tab"], {0, 9}),
    ("Ctrl+Backspace", ["ctrl+BackSpace"], {127}),
    ("Alt+Backspace", ["alt+BackSpace"], {0, 8}),
    ("Shift+Backspace", ["shift+BackSpace"], {8}),
    ("Alt+Esc", ["alt+Escape"], {0, 27}),
    ("Ctrl+2", ["ctrl+2"], {0}),
    ("Ctrl+6", ["ctrl+6"], {30}),
    ("Ctrl+minus", ["ctrl+minus"], {31}),
    ("Ctrl+1", ["ctrl+1"], WAITS),
    ("Ctrl+Shift+A", ["ctrl+shift+a"], {1}),
    ("Ctrl+keypad +", ["ctrl+KP_Add"], {0}),
    ("Ctrl+keypad *", ["ctrl+KP_Multiply"], {0}),
    ("Alt+keypad -", ["alt+KP_Subtract"], {0}),
    ("keypad 5, Num Lock off", ["KP_Begin"], {53}),
    ("Ctrl+keypad 5", ["ctrl+KP_Begin"], {0}),
    ("Shift+F1", ["shift+F1"], {0}),
    ("Ctrl+F12", ["ctrl+F12"], {0}),
    ("Alt+F4", ["alt+F4"], {0}),
    ("Ctrl+Up", ["ctrl+Up"], {0}),
    ("Alt+Up", ["alt+Up"], {0}),
    ("Shift+Home", ["shift+Home"], {0}),
    ("Ctrl+Insert", ["ctrl+Insert"], {0}),
    ("Alt+a", ["alt+a"], {0, 97}),
    ("Ctrl+a", ["ctrl+a"], {1}),
]

# Keys each terminal keeps for itself or sends nothing for, which never reach
# a program, and the keys each sends as the bytes of another key, whatever it
# is asked, with the code that other key gives: no program can tell them
# apart. xterm sends Ctrl+Backspace as BS, as Ctrl+H. Of the others, which
# know neither kitty's protocol nor (but mlterm) modifyOtherKeys, most send
# Ctrl+Enter as Enter (CR), Ctrl+Tab as Tab, and Ctrl with a digit or minus or
# Ctrl or Alt with a keypad operator as the plain character (urxvt: as the
# application keypad's operator). Where Backspace sends DEL (konsole, urxvt,
# alacritty, sakura), Ctrl+Backspace sends BS, or DEL again (alacritty); st's
# Ctrl+Backspace is its Backspace. Ctrl+keypad 5 is keypad 5 in st, konsole
# and urxvt. urxvt sends Ctrl+Shift+A as LF, as Ctrl+J; konsole Alt+keypad -
# as Alt+minus. konsole and qterminal scroll to the top on Shift+Home, mlterm
# keeps Shift+F1, and alacritty sends nothing for Shift+Tab, nor for keypad 5
# with Num Lock off, with Ctrl or without. The VTE terminals keep Ctrl+minus
# and Ctrl+keypad + (the font's size), Shift+Home and Ctrl+Insert, and
# xfce4-terminal Ctrl+Shift+A (select all).
VTE_KEPT = {"Ctrl+minus", "Ctrl+keypad +", "Shift+Home", "Ctrl+Insert"}
VTE_ALLOWED = {"Ctrl+Enter": 13, "Ctrl+Tab": 9, "Ctrl+Backspace": 8, "Ctrl+1": 49}
KEPT = {
    "xterm": {"Alt+Enter"},
    "kitty": {"Ctrl+Tab", "Ctrl+Shift+A"},
    "st": set(),
    "qterminal": {"Shift+Home"},
    "konsole": {"Shift+Home"},
    "urxvt": set(),
    "mlterm": {"Shift+F1"},
    "alacritty": {"Shift+Tab", "keypad 5, Num Lock off", "Ctrl+keypad 5"},
    "sakura": VTE_KEPT,
    "lxterminal": VTE_KEPT,
    "xfce4-terminal": VTE_KEPT | {"Ctrl+Shift+A"},
    "gnome-terminal": VTE_KEPT,
}
PLAIN = {"Ctrl+Enter": 13, "Ctrl+Tab": 9, "Ctrl+minus": 45, "Ctrl+1": 49,
         "Ctrl+keypad +": 43, "Ctrl+keypad *": 42, "Alt+keypad -": 45}
ALLOWED = {
    "xterm": {"Ctrl+Backspace": 8},
    "kitty": {},
    "st": dict(PLAIN, **{"Ctrl+Backspace": 8, "Ctrl+keypad 5": 53}),
    "qterminal": PLAIN,
    "konsole": {"Ctrl+Enter": 13, "Ctrl+Backspace": 8, "Ctrl+minus": 45, "Ctrl+1": 49,
                "Ctrl+keypad +": 43, "Ctrl+keypad *": 42, "Alt+keypad -": 45,
                "Ctrl+keypad 5": 53},
    "urxvt": {"Ctrl+Enter": 13, "Ctrl+Tab": 9, "Ctrl+Backspace": 8, "Ctrl+1": 49,
              "Ctrl+Shift+A": 10, "Ctrl+keypad +": 43, "Ctrl+keypad *": 42,
              "Ctrl+keypad 5": 53},
    "mlterm": {},
    "alacritty": dict(PLAIN, **{"Ctrl+Backspace": 8}),
    "sakura": VTE_ALLOWED,
    "lxterminal": VTE_ALLOWED,
    "xfce4-terminal": VTE_ALLOWED,
    "gnome-terminal": VTE_ALLOWED,
}


def run(terminal, program):
    server, display = x_terminal.start_x_server()
    passed = failed = 0
    try:
        loop = x_terminal.TerminalLoop(terminal, program, display)
        for name, keys, right in KEYS:
            if name in KEPT[terminal]:
                print("skipped %s %s: the terminal keeps it" % (terminal, name))
                continue
            status = loop.press(keys, seconds=1 if right == WAITS else 10)
            if right == WAITS and status is not None:
                ok = ALLOWED[terminal].get(name) == status
                shown = status
            elif right == WAITS:
                ok = loop.press(["q"]) == 113
                shown = "the wait goes on" if ok else None
            else:
                ok = status is not None and (status in right or
                                             ALLOWED[terminal].get(name) == status)
                shown = status
                if status is None:
                    loop.press(["q"])  # ends the wait that goes on
            print("%s %s %s: %s" % ("ok" if ok else "FAILED", terminal, name, shown))
            passed, failed = passed + ok, failed + (not ok)
        before, after = loop.stop()
        ok = before is not None and before == after and before != repr(b"")
        print("%s %s key forms after the last run: %s, before the first: %s"
              % ("ok" if ok else "FAILED", terminal, after and after.strip(),
                 before and before.strip()))
        passed, failed = passed + ok, failed + (not ok)
    finally:
        server.terminate()
        server.wait()
    return passed, failed


def main():
    program = os.path.abspath(sys.argv[1])
    terminals = sys.argv[2:] or list(x_terminal.TERMINALS)
    passed = failed = 0
    for terminal in terminals:
        missing = x_terminal.missing_tools(terminal)
        if missing:
            print("%s: not run, missing %s" % (terminal, " ".join(missing)))
            if os.environ.get("YCALC_REQUIRE_ALL") == "1":
                return 1
            continue
        p, f = run(terminal, program)
        passed, failed = passed + p, failed + f
    print("%d passed, %d failed" % (passed, failed))
    if passed + failed == 0:
        return 77
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
