"""How long a lone Esc takes from the key to the program's exit, in real
terminals under an X server of their own: in kitty, whose keyboard protocol the
key wait asks for and which then sends Esc as a sequence of its own, beside q
there (no pause: what the key's way through the X server, the terminal and the
exit cost), and in the other terminals of the key test, which send a lone ESC
that the wait must tell from a sequence by its 50 ms pause. Each time runs from
just before xdotool sends the key event (its own start included) to the moment
the program's run ended.
Usage: esc_time.py PROGRAM [RUNS].

Printed on Debian 12 (python3 bench/esc_time.py build/release/ycalc), medians
of 20 runs, Escape then q: xterm 57.7 and 6.5 ms, kitty 9.5 and 9.2, st 59.0
and 7.3, qterminal 57.8 and 10.2, konsole 60.1 and 8.9, urxvt 57.5 and 6.9,
mlterm 59.4 and 9.4, alacritty 59.5 and 8.3, sakura 57.8 and 8.3, lxterminal
60.7 and 8.9, xfce4-terminal 60.0 and 9.3, gnome-terminal 60.0 and 10.5."""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import x_terminal  # noqa: E402


def times(terminal, program, key, runs):
    server, display = x_terminal.start_x_server()
    try:
        loop = x_terminal.TerminalLoop(terminal, program, display)
        measured = [loop.key_time(key) for _ in range(runs)]
        loop.stop()
        return measured
    finally:
        server.terminate()
        server.wait()


def measure(terminal, key, program, runs):
    missing = x_terminal.missing_tools(terminal)
    if missing:
        print("%s: not measured, missing %s" % (terminal, " ".join(missing)))
        return
    t = times(terminal, program, key, runs)
    print("%s %s: median %.1f ms, min %.1f ms, max %.1f ms over %d runs"
          % (terminal, key, statistics.median(t), min(t), max(t), runs))


def main():
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    for terminal in x_terminal.TERMINALS:
        for key in ("Escape", "q"):
            measure(terminal, key, program, runs)


if __name__ == "__main__":
    main()
