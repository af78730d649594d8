#!/usr/bin/env bash
# Runs the program in a tmux pane, once for each key, sends the key by its name
# with tmux send-keys as a user's terminal would deliver it, and checks the exit
# status and that the terminal's mode after the run is the mode before it.
# Usage: tmux_test.sh PROGRAM
# Linux's: it reads a terminal's mode with GNU stty's -F (BSD's is -f) and
# finds the program's terminal in /proc, which macOS does not have.
set -euo pipefail
program=$1
work=$(mktemp -d)
socket="ycalc-test-$$"
tmux=(tmux -L "$socket" -f /dev/null)
trap '"${tmux[@]}" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 TERM=xterm-256color
unset TMUX

# A session that stays while the cases come and go in windows of their own.
"${tmux[@]}" new-session -d -x 80 -y 24 -s keys "sleep 600"

# name | send-keys arguments | exit status | keypad mode | run under | left
# unread, in hexadecimal. Where the outcome depends on how the writer splits
# the bytes, the statuses and what is left are lists separated by "/", taken
# pair by pair.
cases=(
    "Esc|Escape|27|"
    "Enter|Enter|13|"
    "Tab|Tab|9|"
    "Backspace|BSpace|8|"
    "Space|Space|32|"
    "F1|F1|0|"
    "F12|F12|0|"
    "Up|Up|0|"
    "Ctrl+Up|C-Up|0|"
    "Alt+a|M-a|97|"
    "Shift+Tab|BTab|0|"
    "Home|Home|0|"
    "End|End|0|"
    "Insert|IC|0|"
    "Delete|DC|0|"
    "Page Up|PPage|0|"
    "Page Down|NPage|0|"
    "Cyrillic zhe|-l ж|166|"
    "keypad 5, application mode|KP5|53|application"
    "keypad *, application mode|KP*|42|application"
    "keypad Enter, application mode|KPEnter|13|application"
    "keypad Enter: the wait asks for the application keypad|KPEnter|13|"
)
# luit turns what is typed into code page 866 bytes, and its terminal says it
# sends no UTF-8: each letter typed is a byte of its own. Three pasted at once
# form a UTF-8 character (E0 A0 A1), which is how they are read where luit
# writes them at once; where it writes them one by one (seen on two busy
# cores) the first is read alone, and the others are left. Two typed at
# once whose bytes begin a UTF-8 character but do not finish it (F1 A6) are the
# first letter, and the second is left for the next reader, in every run.
if command -v luit >/dev/null && luit -V 2>&1 | grep -q "luit - 2"; then
    cases+=(
        "Cyrillic er under luit|-l р|224||luit"
        "three letters pasted under luit|-l раб|63/224||luit|/a0 a1"
        "zhe under luit|-l ж|166||luit"
    )
    for _ in $(seq 10); do
        cases+=("yo and zhe at once under luit|-l ёж|241||luit|a6")
    done
else
    echo "luit 2 not found (apt-get install luit): its cases are left out"
fi
# GNU screen sends UTF-8 in a window whose terminal says it sends none: the
# character comes whole, and none of it is left for the shell.
if command -v screen >/dev/null; then
    cases+=(
        "zhe under screen|-l ж|166||screen"
        "emoji under screen|-l 😀|63||screen"
    )
else
    echo "GNU screen not found (apt-get install screen): its cases are left out"
fi

# Whether the status and what was left are one of the row's outcomes.
outcome_allowed() {
    local i statuses lefts
    IFS=/ read -r -a statuses <<<"$3"
    IFS=/ read -r -a lefts <<<"$4"
    for i in "${!statuses[@]}"; do
        [ "$1" = "${statuses[$i]}" ] && [ "$2" = "${lefts[$i]:-}" ] && return 0
    done
    return 1
}

failures=0
run=0
for row in "${cases[@]}"; do
    IFS='|' read -r name keys expected keypad under left <<<"$row"
    dir="$work/$run"
    run=$((run + 1))
    mkdir "$dir"
    keypad_on=""
    [ "$keypad" = application ] && keypad_on="printf '\\033='; "
    # The run, in a script of its own that may run under luit: it says which
    # terminal the program waits on, and writes the program's status (luit's
    # own is not the program's).
    # What the program leaves unread is read back once it has ended.
    cat >"$dir/run.sh" <<EOF
tty >$dir/tty.new; mv $dir/tty.new $dir/tty
echo 2 | '$program' >/dev/null
echo \$? >$dir/status.new
mode=\$(stty -g); stty -icanon min 0 time 2; dd bs=64 count=1 of=$dir/left 2>/dev/null; stty "\$mode"
EOF
    job="sh $dir/run.sh"
    [ "$under" = luit ] && job="luit -encoding CP866 -- $job"
    [ "$under" = screen ] && job="screen -q -c /dev/null $job"
    command="stty -g >$dir/before; ${keypad_on}$job; mv $dir/status.new $dir/status; stty -g >$dir/after.new; mv $dir/after.new $dir/after"
    read -r pane _ < <("${tmux[@]}" new-window -d -t keys -P -F '#{pane_id} #{pane_tty}' "$command; sleep 600")

    # Keys go only once the program has switched the input modes off.
    for _ in $(seq 1000); do
        [ -e "$dir/tty" ] && stty -F "$(cat "$dir/tty")" -a | grep -q -- '-icanon' && break
        sleep 0.01
    done
    # shellcheck disable=SC2086 # the arguments are words
    "${tmux[@]}" send-keys -t "$pane" $keys
    for _ in $(seq 1000); do
        [ -e "$dir/after" ] && break
        sleep 0.01
    done

    status=$(cat "$dir/status" 2>/dev/null || echo "none: still waiting")
    unread=$(od -An -tx1 "$dir/left" 2>/dev/null | xargs || true)
    if ! outcome_allowed "$status" "$unread" "$expected" "$left"; then
        echo "FAILED $name: exit status $status, left unread '$unread'; expected $expected, left '$left'"
        failures=$((failures + 1))
    elif ! cmp -s "$dir/before" "$dir/after"; then
        echo "FAILED $name: the terminal's mode changed: $(cat "$dir/before") to $(cat "$dir/after")"
        failures=$((failures + 1))
    else
        echo "ok $name: $status"
    fi
    "${tmux[@]}" kill-pane -t "$pane"
done
# The README's line for UTF-8 terminals, run as written from a folder where
# build/release/ycalc is the program: luit exits 0 whatever the program's
# status, so the line prints the status itself, and that must be the key's.
readme_line=$(grep -m1 '^luit -encoding CP866 sh -c' "$(dirname "$0")/../../README.md" || true)
if [ -z "$readme_line" ]; then
    echo "FAILED the README's luit line: not found"
    failures=$((failures + 1))
elif command -v luit >/dev/null && luit -V 2>&1 | grep -q "luit - 2"; then
    mkdir -p "$work/readme/build/release"
    ln -s "$(realpath "$program")" "$work/readme/build/release/ycalc"
    read -r pane _ < <("${tmux[@]}" new-window -d -t keys -P -F '#{pane_id}' \
        "cd '$work/readme' && $readme_line; sleep 600")
    run=$((run + 1))
    # 2 goes once the prompt shows: luit sets up its terminal first, and what
    # is typed before that may be dropped (2 runs of 10 lost it, typed at once).
    for _ in $(seq 1000); do
        screen=$("${tmux[@]}" capture-pane -p -t "$pane")
        [[ $screen == *"x > 0.8"* ]] && break
        sleep 0.01
    done
    "${tmux[@]}" send-keys -t "$pane" 2 Enter
    # x goes once the program waits on luit's terminal in raw mode.
    for _ in $(seq 1000); do
        waiting=$(pgrep -x ycalc | while read -r pid; do
            if [ "$(readlink "/proc/$pid/cwd")" = "$work/readme" ]; then
                readlink "/proc/$pid/fd/0"
            fi
        done || true)
        [ -n "$waiting" ] && stty -F "$waiting" -a 2>/dev/null | grep -q -- '-icanon' && break
        sleep 0.01
    done
    "${tmux[@]}" send-keys -t "$pane" x
    shown=""
    for _ in $(seq 1000); do
        shown=$("${tmux[@]}" capture-pane -p -t "$pane" | grep -m1 '^exit status' || true)
        [ -n "$shown" ] && break
        sleep 0.01
    done
    if [ "$shown" = "exit status 120" ]; then
        echo "ok the README's luit line: $shown"
    else
        echo "FAILED the README's luit line: '${shown:-nothing}' shown, expected 'exit status 120'"
        failures=$((failures + 1))
    fi
    "${tmux[@]}" kill-pane -t "$pane"
fi
echo "$((run - failures)) passed, $failures failed"
[ "$failures" = 0 ]
