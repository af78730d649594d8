"""Real terminal emulators for the tests and benchmarks: an X server of their own
(Xvfb), a terminal in it that runs the program again and again, and real key
events typed into it with xdotool (XTEST, which xterm and kitty accept as the
keyboard's own)."""

import os
import shutil
import signal
import subprocess
import tempfile
import termios
import time

# Run in the terminal: says which terminal it is, asks the terminal for its
# key forms and cursor before the first run and after the last, and between
# them runs the program with "2" on standard input until told to stop, keeping
# each exit status and the moment of each exit.
LOOP = r"""#!/bin/sh
dir=$1
program=$2
tty >"$dir/tty.new" && mv "$dir/tty.new" "$dir/tty"
# The cursor away from the top left corner, where a restore of a cursor never
# saved would leave it.
printf 'runs of the program\nwaiting: '
python3 "$dir/forms.py" >"$dir/forms.before"
n=0
last=
while [ -z "$last" ]; do
    n=$((n + 1))
    echo 2 | "$program" >/dev/null
    status=$?
    # Told to stop before this run's status is out, so before the next run
    # could have begun: this run was the last. Looked at after the status, the
    # stop could come just before the look and end the loop with no run left
    # for the q that stop() types.
    if [ -e "$dir/stop" ]; then
        last=yes
    fi
    # GNU date's nanoseconds: the benchmark runs where GNU date does.
    date +%s%N >"$dir/time.new" && mv "$dir/time.new" "$dir/time.$n"
    echo "$status" >"$dir/status.new" && mv "$dir/status.new" "$dir/status.$n"
done
python3 "$dir/forms.py" >"$dir/forms.after"
touch "$dir/done"
"""

# Asks the terminal where its cursor is (CSI 6 n), then for the key forms it
# sends: kitty's flags (CSI ? u), xterm's modifyOtherKeys (CSI ? 4 m) and the
# keypad mode (DECRQM 66), then for the primary device attributes (CSI c),
# which every terminal answers, so that the answers end there. Prints what
# came, as Python bytes. The program's text goes elsewhere: nothing it writes
# to the terminal may move the cursor. qterminal draws the final byte of a
# request it does not know (DECRQM's), so the cursor is put back where it was
# after the requests, by its position rather than by a saved cursor, which a
# restore of one never saved (konsole's reading of kitty's pop) would find.
FORMS = r"""import os, re, select, termios, time
tty = os.open("/dev/tty", os.O_RDWR)
mode = termios.tcgetattr(tty)
raw = termios.tcgetattr(tty)
raw[3] &= ~(termios.ICANON | termios.ECHO)
termios.tcsetattr(tty, termios.TCSANOW, raw)
def ask(request, last):
    os.write(tty, request)
    answer = b""
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and not re.search(last, answer):
        ready, _, _ = select.select([tty], [], [], 0.1)
        if ready:
            answer += os.read(tty, 256)
    return answer
cursor = ask(b"\x1b[6n", rb"\x1b\[[0-9]+;[0-9]+R")
forms = ask(b"\x1b[?u\x1b[?4m\x1b[?66$p\x1b[c", rb"\x1b\[\?[0-9;]*c")
at = re.search(rb"\x1b\[([0-9]+);([0-9]+)R", cursor)
if at:
    os.write(tty, b"\x1b[" + at.group(1) + b";" + at.group(2) + b"H")
termios.tcsetattr(tty, termios.TCSANOW, mode)
print(repr(cursor + forms))
"""

TERMINALS = {
    "xterm": ["xterm", "-e"],
    "kitty": ["kitty", "--config", "NONE"],
    "st": ["st", "-e"],
    "qterminal": ["qterminal", "-e"],
    "konsole": ["konsole", "-e"],
    "urxvt": ["urxvt", "-e"],
    "mlterm": ["mlterm", "-e"],
    "alacritty": ["alacritty", "-e"],
    "sakura": ["sakura", "-e"],
    "lxterminal": ["lxterminal", "-e"],
    # Its menu bar takes Alt with a letter of a menu's name: shown, Alt+a opens
    # a menu, which takes the keys typed after it.
    "xfce4-terminal": ["xfce4-terminal", "--disable-server", "--hide-menubar", "-x"],
    # A client of gnome-terminal-server, which it starts over D-Bus.
    "gnome-terminal": ["dbus-run-session", "--", "gnome-terminal", "--wait", "--"],
}


def missing_tools(terminal):
    tools = ["Xvfb", "xdotool", terminal, "python3"] + TERMINALS[terminal][:1]
    return [tool for tool in dict.fromkeys(tools) if shutil.which(tool) is None]


def start_x_server():
    """An Xvfb of its own; returns the process and its display name."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=[write_end],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as display:
        number = display.readline().strip()
    return server, ":" + number


class TerminalLoop:
    """One terminal running the program in a loop, with keys typed into it."""

    def __init__(self, terminal, program, display):
        self.dir = tempfile.mkdtemp(prefix="ycalc-x-")
        with open(os.path.join(self.dir, "loop.sh"), "w") as f:
            f.write(LOOP)
        with open(os.path.join(self.dir, "forms.py"), "w") as f:
            f.write(FORMS)
        # kitty draws with OpenGL, in software here; qterminal is a Qt program,
        # which takes X by name.
        self.env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", LC_ALL="C.UTF-8",
                        QT_QPA_PLATFORM="xcb")
        self.env.pop("TMUX", None)
        # Marks every process the terminal starts, which its helpers inherit
        # (a session bus, the accessibility bus), so that stop can end them.
        self.env["YCALC_X_TERMINAL"] = self.dir
        self.runs = 0
        self.program_name = os.path.basename(program)[:15]  # as /proc/*/stat names it
        self.process = subprocess.Popen(
            TERMINALS[terminal] + ["sh", os.path.join(self.dir, "loop.sh"), self.dir, program],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.tty = self._wait_for_file("tty", 60).strip()
        # The X server is this terminal's alone: its window is the one of its
        # class.
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class",
                                 terminal], env=self.env, capture_output=True, text=True,
                                timeout=60).stdout.split()[0]
        # XTEST events go where the pointer is: into the terminal's window.
        subprocess.run(["xdotool", "mousemove", "--window", window, "20", "20"], env=self.env,
                       check=True)

    def _path(self, name):
        return os.path.join(self.dir, name)

    def _wait_for_file(self, name, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(self._path(name)) as f:
                    return f.read()
            except FileNotFoundError:
                time.sleep(0.005)
        return None

    def _program_asleep(self):
        """Whether the program runs on the terminal, asleep. Linux's /proc: each
        process's stat has its name, its state and its terminal's device number
        (the major number, then the minor's low byte, then the rest above)."""
        device = os.stat(self.tty).st_rdev
        major, minor = os.major(device), os.minor(device)
        tty_nr = (minor & 0xFF) | (major << 8) | ((minor & ~0xFF) << 12)
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.find("(") + 1:stat.rfind(")")]
            fields = stat[stat.rfind(")") + 2:].split()
            if name == self.program_name and int(fields[4]) == tty_nr:
                return fields[0] == "S"
        return False

    def wait_until_waiting(self, seconds=10):
        """Until the program has switched the terminal's input modes off and, with
        them, asked for its key forms: it writes them before it reads, so once it
        sleeps in its read they are on their way to the terminal, whose output
        comes before the key events typed after it."""
        terminal = os.open(self.tty, os.O_RDWR | os.O_NOCTTY)
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if (termios.tcgetattr(terminal)[3] & (termios.ICANON | termios.ISIG) == 0
                        and self._program_asleep()):
                    return True
                time.sleep(0.005)
            return False
        finally:
            os.close(terminal)

    def press(self, keys, seconds=10):
        """Types the keys (xdotool's names); the run's exit status, or None while
        the wait goes on."""
        self.wait_until_waiting()
        subprocess.run(["xdotool", "key"] + keys, env=self.env, check=True)
        status = self._wait_for_file("status.%d" % (self.runs + 1), seconds)
        if status is None:
            return None
        self.runs += 1
        return int(status)

    def key_time(self, key):
        """Types one key; the time from just before the key event to the exit, in
        milliseconds."""
        self.wait_until_waiting()
        start = time.time_ns()
        subprocess.run(["xdotool", "key", key], env=self.env, check=True)
        exit_time = self._wait_for_file("time.%d" % (self.runs + 1), 5)
        self._wait_for_file("status.%d" % (self.runs + 1), 5)
        self.runs += 1
        return (int(exit_time) - start) / 1e6

    def stop(self):
        """Ends the loop: the waiting run takes q. Returns the key forms the
        terminal reported before the first run and after the last."""
        open(self._path("stop"), "w").close()
        self.press(["q"])
        self._wait_for_file("done", 10)
        before = self._wait_for_file("forms.before", 1)
        after = self._wait_for_file("forms.after", 1)
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self._end_helpers()
        shutil.rmtree(self.dir, ignore_errors=True)
        return before, after

    def _helpers(self):
        """The processes still running with this terminal's mark."""
        mark = ("YCALC_X_TERMINAL=" + self.dir).encode()
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(name))
            except OSError:
                pass  # gone meanwhile, or not ours to read
        return found

    def _end_helpers(self):
        """Ends what the terminal left running (gnome-terminal's session bus and
        the accessibility bus it starts), so that a test run leaves nothing."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in self._helpers():
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while self._helpers() and time.monotonic() < deadline:
                time.sleep(0.05)
        left = self._helpers()
        if left:
            raise RuntimeError("the terminal left processes running: %s" % left)
