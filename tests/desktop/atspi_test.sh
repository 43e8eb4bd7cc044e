#!/usr/bin/env bash
# A screen reader attached to the program: under a private X server, with a
# private session bus and the accessibility bus of at-spi2-core, the program
# is started with accessibility turned on (as a screen reader turns it on),
# and its whole object tree is read, every property of every object, once
# with the main window alone and once more with the about window open; every
# list is named. The status line's text is read as a screen reader reads it,
# through its Text interface, after Add, Wipe and Go, each text announced as
# it came. The program must still run afterwards, and end on File > Exit.
#
#   atspi_test.sh PROGRAM WALKER
set -uo pipefail
program=$(realpath "$1")
walker=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/../common/xvfb_session.sh"
kw_session_require_tools
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null ||
  { echo "SKIP: python3-gi is not installed"; exit $kSkip; }

work=$(mktemp -d)
pids=()
mounted=""
cleanup() {
  # Only what this test started, by pid, the last started first.
  kw_session_stop_started
  [ -n "$mounted" ] && umount "$work/c"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do echo "== $log"; tail -n 30 "$log"; done >&2
  exit 1
}

mkdir -p "$work/c"
# Drive C is a small tmpfs where it can be mounted, so that Go fills little.
mount -t tmpfs -o size=16m tmpfs "$work/c" 2>/dev/null && mounted=1
mkdir -p "$work/c/Data"
for name in a.txt b.txt c.txt; do echo "$name" >"$work/c/$name"; done
kw_session_start "$work" fail

export QT_QPA_PLATFORM=xcb KESTRANE_DRIVES="C=$work/c"
(cd "$work/c" && exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

"$walker" "$program_pid" 30 >"$work/walk1.log" 2>&1 || fail "reading the main window's tree: $(tail -n 5 "$work/walk1.log")"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended while its tree was read"
grep -q "push button 'Wipe'" "$work/walk1.log" || fail "the tree read has no Wipe button"
grep -q "^status-text ''$" "$work/walk1.log" || fail "the status line's text was not read: $(grep status "$work/walk1.log")"

main_window=$(xdotool search --sync --onlyvisible --pid "$program_pid" 2>/dev/null | head -n1)
[ -n "$main_window" ] || fail "no main window"
# The status line read after a command: keys are sent once the reader
# listens, and it waits until the text reads as expected and was announced.
reads=0
status_after() { # expected text, keys...
  local expected=$1 log="$work/status-$((++reads)).log"
  shift
  "$walker" "$program_pid" 60 status "$expected" >"$log" 2>&1 &
  local reader=$!
  pids+=($reader)
  for _ in $(seq 200); do grep -q '^ready' "$log" && break; kill -0 "$reader" 2>/dev/null || break; sleep 0.05; done
  grep -q '^ready' "$log" || fail "the status reader did not start: $(cat "$log")"
  xdotool windowfocus --sync "$main_window"
  xdotool key --clearmodifiers "$@"
  wait "$reader" || fail "the status line after $*: $(cat "$log")"
  grep -q "^status-text '$expected'$" "$log" || fail "the status line after $*: $(cat "$log")"
}
# From the pick list (focused at start) to the file list, every file
# selected, Add; then Wipe.
status_after "file(s) added" Tab Tab Tab Tab Tab Tab ctrl+a alt+a
status_after "Vorlent(TM) operation finished" alt+w
if [ -n "$mounted" ]; then
  # Go on drive C, the page shown by Ctrl+Tab; its clean-up box is answered
  # from here while the reader waits for "done.".
  "$walker" "$program_pid" 120 status "done." >"$work/status-go.log" 2>&1 &
  reader=$!
  pids+=($reader)
  for _ in $(seq 200); do grep -q '^ready' "$work/status-go.log" && break; sleep 0.05; done
  xdotool windowfocus --sync "$main_window"
  xdotool key --clearmodifiers ctrl+Tab alt+g
  box=""
  for _ in $(seq 600); do
    box=$(xdotool search --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null | grep -v "^$main_window\$" | head -n1)
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "Go showed no clean-up box"
  xdotool windowfocus --sync "$box" key --clearmodifiers Return
  wait "$reader" || fail "the status line after Go: $(cat "$work/status-go.log")"
  grep -q "^status-text 'done.'$" "$work/status-go.log" || fail "the status line after Go: $(cat "$work/status-go.log")"
  xdotool windowfocus --sync "$main_window"
  xdotool key --clearmodifiers ctrl+Tab
else
  echo "note: no tmpfs could be mounted for drive C; Go's status line not read"
fi

# The about window too (Help > About), then the whole tree again.
xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+h
sleep 0.3
xdotool key --clearmodifiers a
# --all: without it xdotool's search takes any window of the process, the
# main window too, whatever its title.
about=""
for _ in $(seq 100); do
  about=$(xdotool search --all --onlyvisible --pid "$program_pid" --name '^About$' 2>/dev/null | head -n1)
  [ -n "$about" ] && break
  sleep 0.1
done
[ -n "$about" ] || fail "no about window"
"$walker" "$program_pid" 30 >"$work/walk2.log" 2>&1 || fail "reading the tree with the about window: $(tail -n 5 "$work/walk2.log")"
grep -q "push button 'Close'" "$work/walk2.log" || fail "the tree read has no about window"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended while its tree was read"
echo "$(tail -n1 "$work/walk1.log") with the main window, $(tail -n1 "$work/walk2.log") with the about window"

# Still taking commands: File > Exit ends it.
xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key --clearmodifiers x
for _ in $(seq 100); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end on File > Exit"
wait "$program_pid"
status=$?
[ $status -eq 0 ] || fail "the program ended with status $status"
echo "status line read after Add, Wipe and Go; lists named"
exit 0
