#!/bin/bash
# The window's Go as the account runs it, for free_space_chain_test.sh: run
# as that account (never as root), it starts a desktop session of its own
# (Xvfb, a session bus, the accessibility bus) in WORK, the real window on
# drive C = DIRECTORY, and presses Go. What the window shows is read as a
# screen reader reads it; nothing waits on a guess:
#
#   - the clean-up box ("Cleanup temp file") holds the wipe, in the helper
#     too, until it is answered: the script writes WORK/at-box and answers
#     only when WORK/go-on exists, so that the test acts while the fillers
#     are on the drive (and the helper, where it runs, waits for the answer);
#   - "done." is read off the status line (WORK/status.log holds the texts
#     announced on the way);
#   - until Go is enabled again (the command has ended), at most the box
#     naming the space kept for the administrator comes (its text into
#     WORK/after-done.log, else that file is empty); any other box (an
#     error) ends the script at once.
#
#   free_space_window_go.sh PROGRAM WALKER WAITER WORK DIRECTORY
# Exit status 0 when the window went through these steps and ended by File >
# Exit, 1 otherwise (the reason on standard error), 77 when a tool is missing.
set -u
program=$1 walker=$2 waiter=$3 work=$4 directory=$5
source "$(dirname "$(realpath "$0")")/../common/xvfb_session.sh"
kw_session_require_tools
pids=()
trap kw_session_stop_started EXIT
kw_session_start "$work" give_up
export QT_QPA_PLATFORM=xcb KESTRANE_DRIVES="C=$directory" XDG_STATE_HOME=$work/state
mkdir -p "$work/state"
: >"$work/after-done.log"

# Started in drive C, so that Go's drive is C.
(cd "$directory" && exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
our_windows() { xdotool search --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null; }
main=$(xdotool search --sync --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null | head -n1)
[ -n "$main" ] || give_up "no main window"

# The status line's reader listens before Go is pressed.
"$walker" "$program_pid" 600 status "done." >"$work/status.log" 2>&1 &
reader=$!
pids+=($reader)
for _ in $(seq 600); do
  grep -q '^ready' "$work/status.log" && break
  kill -0 "$reader" 2>/dev/null || break
  sleep 0.1
done
grep -q '^ready' "$work/status.log" || give_up "the status reader did not start"

# a box: the first window of ours besides the main window, while the
# program lives.
wait_for_box() {
  local box
  while kill -0 "$program_pid" 2>/dev/null; do
    box=$(our_windows | grep -vx "$main" | head -n1)
    [ -n "$box" ] && { echo "$box"; return 0; }
    sleep 0.1
  done
  return 1
}
answer() { # box
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers Return
}

# Go is on the second page.
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+Tab alt+g
box=$(wait_for_box) || give_up "Go showed no box"
"$walker" "$program_pid" 60 >"$work/box.log" 2>&1
grep -qF "'Cleanup temp file'" "$work/box.log" || give_up "the first box is not the clean-up's: $(grep label "$work/box.log")"
touch "$work/at-box"
while [ ! -e "$work/go-on" ]; do sleep 0.1; done
our_windows | grep -qx "$box" || give_up "the clean-up box was gone before it was answered"
answer "$box"
while our_windows | grep -qx "$box"; do sleep 0.1; done

# Until Go is enabled again (the command has ended): at most one box, the
# one that names the space kept for the administrator; any other box (an
# error) ends the test at once.
"$waiter" "$program_pid" Go 600 >"$work/enabled.log" 2>&1 &
waiter_pid=$!
pids+=($waiter_pid)
while kill -0 "$waiter_pid" 2>/dev/null; do
  box=$(our_windows | grep -vx "$main" | head -n1)
  if [ -n "$box" ]; then
    "$walker" "$program_pid" 60 >"$work/box.log" 2>&1
    grep -q "kept for the administrator" "$work/box.log" || give_up "a box during Go: $(grep label "$work/box.log")"
    [ -s "$work/after-done.log" ] && give_up "a second box after the clean-up: $(grep label "$work/box.log")"
    cp "$work/box.log" "$work/after-done.log"
    answer "$box"
    while our_windows | grep -qx "$box"; do sleep 0.1; done
  fi
  sleep 0.1
done
wait "$waiter_pid" || give_up "Go was not enabled again: $(cat "$work/enabled.log")"
wait "$reader" || give_up "the status line did not read \"done.\": $(cat "$work/status.log")"
[ "$(our_windows | wc -l)" -eq 1 ] || give_up "a box is still open after Go"

kw_session_exit_by_menu "$main" "$program_pid" || give_up "the window did not end on File > Exit"
wait "$program_pid"
status=$?
[ "$status" = 0 ] || give_up "the window ended with status $status: $(tail -n 5 "$work/program.log")"
exit 0
