#!/usr/bin/env bash
# The program's real window on a private X server, with kw_wm_probe as the
# window manager: while Go fills a tmpfs drive and while Wipe overwrites a
# large file nine times, every _NET_WM_PING is answered within 250 ms and the
# window repaints its whole body after an unmap and map; a click on the
# greyed Delete button and key presses during the Wipe change nothing
# afterwards; closing the window during Go and SIGTERM during Go leave no
# filler file, give the room back and end the program (status 0 / 143);
# after SIGKILL during Go the next start deletes the filler, and leaves a
# file or a link put at its name alone; a second start of the program while
# Go writes, shows its "Cleanup temp file" box or deletes its fillers leaves
# those fillers alone, and the Go ends with nothing left.
# Nothing here depends on how fast the machine is: where input must reach the
# program while a command runs, the command's writes (or deletions) are held
# by strace at their first call (hold_calls) until the input has been read
# (dispatched), and the test asserts that the command was still under way.
#   live_window_test.sh PROGRAM PROBE
set -uo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
work=$(mktemp -d /tmp/kw-live-XXXXXX)
xvfb_pid="" probe_pid="" program_pid="" second_pid="" tracer_pid="" a_pid="" a_tracer="" mounted="" mounted_e=""
failures=0
cleanup() {
  # Only what this test started, by its pid; strace first, and killed, so
  # that the kernel lets the program's held calls go.
  for pid in "$tracer_pid" "$a_tracer"; do
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  done
  for pid in "$second_pid" "$program_pid" "$a_pid" "$probe_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  [ -n "$mounted_e" ] && umount "$work/e" 2>/dev/null
  [ -n "$mounted" ] && umount "$work/d" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/c" "$work/d" "$work/e" "$work/home" "$work/runtime" "$work/state"
chmod 700 "$work/runtime"
if ! mount -t tmpfs -o size=1200m tmpfs "$work/d"; then
  echo "SKIP: mounting a tmpfs is refused here"
  exit 0
fi
mounted=1

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -br 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI
export QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state"
# Drive C is the tmpfs: the file list starts on its root, and so does the
# unused-space page's drive box (the program starts there).
export KESTRANE_DRIVES="C=$work/d"

free_kib() { df --output=avail -k "$work/d" | tail -n1 | tr -d ' '; }
# The drive's free KiB once they are back to $before, or as they are after
# 30 s: on some kernels the space of deleted files returns a moment after
# their names are gone, with no process holding them open. Space that stays
# taken (a filler left open) still fails.
free_kib_settled() {
  local kib
  for _ in $(seq 300); do
    kib=$(free_kib)
    [ "$kib" -eq "$before" ] && break
    sleep 0.1
  done
  echo "$kib"
}
fillers() { find "$work/d" -maxdepth 1 -name 'unused*.tmp' | wc -l; }
start_probe() {
  rm -f "$work/probe.log"
  "$probe" "$work/probe.log" &
  probe_pid=$!
  for _ in $(seq 100); do grep -q ready "$work/probe.log" 2>/dev/null && return 0; sleep 0.1; done
  echo "the probe did not start"; exit 1
}
stop_probe() {
  kill -TERM "$probe_pid" 2>/dev/null
  wait "$probe_pid" 2>/dev/null
  probe_pid=""
}
start_program() { # in directory
  (cd "$1" && exec "$program") >"$work/program.log" 2>&1 &
  program_pid=$!
  main_window=""
  for _ in $(seq 200); do
    main_window=$(xdotool search --all --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null | head -n1)
    [ -n "$main_window" ] && break
    sleep 0.1
  done
  [ -n "$main_window" ] || { cat "$work/program.log"; echo "no window"; exit 1; }
  xdotool windowfocus --sync "$main_window"
  sleep 0.5
}
wait_program() { # seconds; sets program_status
  program_status=""
  for _ in $(seq $(($1 * 10))); do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      wait "$program_pid"
      program_status=$?
      program_pid=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# The replies within 250 ms while the command ran. A machine loaded by other
# work may leave the program unscheduled that long now and then, so one ping
# in fifty may be late; a window that dispatches nothing answers none.
check_pings() { # what
  local replies late max
  replies=$(grep -c '^reply' "$work/probe.log")
  late=$(grep -c '^late' "$work/probe.log")
  max=$(awk '/^reply/ { if ($2 > m) m = $2 } END { print m + 0 }' "$work/probe.log")
  echo "$1: $replies ping replies, slowest $max ms, $late unanswered after 250 ms"
  [ "$replies" -ge 10 ] || fail "$1: too few replies ($replies)"
  [ $((late * 50)) -le $((replies + late)) ] || fail "$1: $late pings unanswered within 250 ms"
}
# The window's body painted after an unmap and map (few black pixels).
check_remap() { # what
  kill -USR1 "$probe_pid"
  for _ in $(seq 50); do grep -q '^remap' "$work/probe.log" && break; sleep 0.1; done
  local black
  black=$(awk '/^remap/ { print $2; exit }' "$work/probe.log")
  echo "$1: $black per mille black after unmap and map"
  [ -n "$black" ] && [ "$black" -lt 100 ] || fail "$1: the window was not repainted after it was mapped again"
}
running_go() { # the status line is not readable here: Go runs while fillers grow
  for _ in $(seq 100); do [ "$(fillers)" -gt 0 ] && return 0; sleep 0.05; done
  return 1
}
# Holds every call of the syscall by the program at its entry (strace delays
# it), for as long as the test needs: until release_calls detaches strace.
hold_calls() { # syscalls [path...]: with paths, only the calls on those files
  local only=() path
  for path in "${@:2}"; do only+=(-P "$path"); done
  strace -f -qq "${only[@]}" -e trace="$1" -e inject="$1":delay_enter=600s -e signal=none -o /dev/null \
    -p "$program_pid" 2>"$work/strace.log" &
  tracer_pid=$!
  for _ in $(seq 200); do
    [ "$(awk '/^TracerPid/ { print $2 }' "/proc/$program_pid/status" 2>/dev/null)" = "$tracer_pid" ] && return 0
    sleep 0.05
  done
  cat "$work/strace.log"; echo "strace did not attach"; exit 1
}
release_calls() { # strace killed: the kernel detaches it, and the held calls go on
  kill -KILL "$tracer_pid" 2>/dev/null
  wait "$tracer_pid" 2>/dev/null
  tracer_pid=""
}
# Waits until the program has answered the second ping sent after now: what
# was sent to it before (keys, clicks, a close) has been read and dispatched.
dispatched() {
  local after
  after=$(($(awk '/^ping/ { n = $2 } END { print n + 0 }' "$work/probe.log") + 2))
  for _ in $(seq 400); do
    awk -v a="$after" '/^reply/ && $3 >= a { found = 1 } END { exit !found }' "$work/probe.log" && return 0
    sleep 0.05
  done
  return 1
}
# Waits until the program has taken a signal: it gives up its handler then.
signal_taken() { # number
  local mask
  for _ in $(seq 200); do
    mask=$(awk '/^SigCgt/ { print $2 }' "/proc/$program_pid/status" 2>/dev/null)
    [ -z "$mask" ] && return 0
    [ $((0x$mask >> ($1 - 1) & 1)) -eq 0 ] && return 0
    sleep 0.05
  done
  return 1
}
filler_bytes() { stat -c %s "$work/d/unused1.tmp" 2>/dev/null || echo gone; }
# Waits until a thread of the program is held in one of the syscalls (numbers).
in_call() { # number...
  local n
  for _ in $(seq 200); do
    for n in "$@"; do
      cat /proc/"$program_pid"/task/*/syscall 2>/dev/null | grep -q "^$n " && return 0
    done
    sleep 0.05
  done
  return 1
}
# A second of pings answered while the command is held.
sample_pings() { for _ in 1 2 3 4 5; do dispatched || fail "no ping answered while held"; done; }

# ---------------------------------------------------------------- Go, then closed
start_probe
before=$(free_kib)
start_program "$work/d"
xdotool key --clearmodifiers ctrl+Tab
dispatched || fail "no ping answered"
hold_calls pwrite64
xdotool key --clearmodifiers alt+g
running_go || fail "Go did not start"
in_call 18 || fail "Go was not held at its first block"
check_remap "Go"
sample_pings
check_pings "Go on a 1.2 GB tmpfs drive"
# The title bar's close, as the window manager sends it, while the first
# block is held.
kill -USR2 "$probe_pid"
for _ in $(seq 100); do grep -q '^close' "$work/probe.log" && break; sleep 0.05; done
dispatched || fail "no ping answered after the close"
[ "$(filler_bytes)" = 0 ] || fail "close during Go: the Go was not under way when the close came ($(filler_bytes))"
release_calls
wait_program 60 || fail "the program did not end after the close during Go"
[ "$program_status" = "0" ] || fail "close during Go: exit status $program_status, not 0"
[ "$(fillers)" -eq 0 ] || fail "close during Go left $(fillers) filler files"
[ "$(free_kib_settled)" -eq "$before" ] || fail "close during Go: $(free_kib) KiB free, $before before"
stop_probe

# ---------------------------------------------------------------- Go, then SIGTERM
start_probe
start_program "$work/d"
xdotool key --clearmodifiers ctrl+Tab
dispatched || fail "no ping answered"
hold_calls pwrite64
xdotool key --clearmodifiers alt+g
running_go || fail "Go did not start"
in_call 18 || fail "Go was not held at its first block"
kill -TERM "$program_pid"
signal_taken 15 || fail "SIGTERM during Go was not taken"
dispatched || fail "no ping answered after SIGTERM"
[ "$(filler_bytes)" = 0 ] || fail "SIGTERM during Go: the Go was not under way when it came ($(filler_bytes))"
release_calls
wait_program 60 || fail "the program did not end after SIGTERM during Go"
[ "$program_status" = "143" ] || fail "SIGTERM during Go: exit status $program_status, not 143"
[ "$(fillers)" -eq 0 ] || fail "SIGTERM during Go left $(fillers) filler files"
[ "$(free_kib_settled)" -eq "$before" ] || fail "SIGTERM during Go: $(free_kib) KiB free, $before before"
stop_probe

# ---------------------------------------------------------------- SIGKILL, then a start
# The killed run leaves its filler; the next start deletes it, and leaves
# alone what another has put at the recorded name (a file, a link).
printf 'not a filler\n' >"$work/foreign"
for planted in none file link; do
  start_probe
  start_program "$work/d"
  xdotool key --clearmodifiers ctrl+Tab
  dispatched || fail "no ping answered ($planted)"
  hold_calls pwrite64
  xdotool key --clearmodifiers alt+g
  running_go || fail "Go did not start ($planted)"
  in_call 18 || fail "Go was not held at its first block ($planted)"
  # Killed while held; strace goes next, so that the program can end.
  kill -KILL "$program_pid"
  release_calls
  wait "$program_pid" 2>/dev/null
  program_pid=""
  stop_probe
  [ "$(fillers)" -gt 0 ] || fail "SIGKILL during Go left no filler to reclaim ($planted)"
  case $planted in
    file) rm -f "$work/d/unused1.tmp"; cp "$work/foreign" "$work/d/unused1.tmp" ;;
    link) rm -f "$work/d/unused1.tmp"; ln -s "$work/foreign" "$work/d/unused1.tmp" ;;
  esac
  start_probe
  start_program "$work/c"
  kill -TERM "$program_pid"
  wait_program 20
  stop_probe
  case $planted in
    none)
      [ "$(fillers)" -eq 0 ] || fail "the start after SIGKILL left $(fillers) filler files"
      [ "$(free_kib_settled)" -eq "$before" ] || fail "after SIGKILL and a start: $(free_kib) KiB free, $before before"
      ;;
    file)
      cmp -s "$work/foreign" "$work/d/unused1.tmp" || fail "a file put at a recorded name was touched"
      rm -f "$work/d/unused1.tmp"
      ;;
    link)
      [ -L "$work/d/unused1.tmp" ] || fail "a link put at a recorded name was removed"
      cmp -s "$work/foreign" <(printf 'not a filler\n') || fail "the link's target was touched"
      rm -f "$work/d/unused1.tmp"
      ;;
  esac
done
echo "SIGKILL during Go, then a start: checked (plain, a file and a link at the recorded name)"

# ---------------------------------------------------------------- a second start during Go
# The first program's Go is held while it writes, at its "Cleanup temp file"
# box and while it deletes; at each a second program starts (its start
# reclaims what ended runs left) and is ended again. The Go's fillers stay,
# and once let go it ends with nothing left and no error box.
start_second() { # the second program; waits for its window (its reclaim is done by then)
  (cd "$work/c" && exec "$program") >"$work/second.log" 2>&1 &
  second_pid=$!
  local window=""
  for _ in $(seq 200); do
    window=$(xdotool search --all --onlyvisible --pid "$second_pid" --name '^Kestrane Wipe$' 2>/dev/null | head -n1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "the second program showed no window"
  kill -TERM "$second_pid"
  wait "$second_pid" 2>/dev/null
  second_pid=""
}
# (--all: windows of that process with that name, not either.)
first_windows() { xdotool search --all --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null; }
start_probe
start_program "$work/d"
xdotool key --clearmodifiers ctrl+Tab
dispatched || fail "no ping answered"
hold_calls pwrite64
xdotool key --clearmodifiers alt+g
running_go || fail "Go did not start (second start)"
in_call 18 || fail "Go was not held at its first block"
held=$(fillers)
start_second
[ "$(fillers)" -eq "$held" ] && [ "$(filler_bytes)" = 0 ] ||
  fail "a second start while Go writes: $(fillers) fillers ($held before), unused1.tmp $(filler_bytes)"
# On to the clean-up box, and its deletions held.
release_calls
box=""
for _ in $(seq 600); do
  box=$(first_windows | grep -v "^$main_window\$" | head -n1)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "Go showed no clean-up box"
held=$(fillers)
start_second
[ "$held" -gt 0 ] && [ "$(fillers)" -eq "$held" ] ||
  fail "a second start at the clean-up box: $(fillers) fillers, $held before"
hold_calls unlink,unlinkat
xdotool windowfocus --sync "$box" key --clearmodifiers Return
in_call 87 263 || fail "Go did not go on to delete its fillers"
held=$(fillers)
start_second
[ "$held" -gt 0 ] && [ "$(fillers)" -eq "$held" ] ||
  fail "a second start while Go deletes: $(fillers) fillers, $held before"
release_calls
for _ in $(seq 300); do [ "$(fillers)" -eq 0 ] && break; sleep 0.1; done
dispatched || fail "no ping answered after Go"
[ "$(fillers)" -eq 0 ] || fail "Go left $(fillers) filler files after the second starts"
[ "$(first_windows | wc -l)" -eq 1 ] || fail "Go ended with a message box (an error) after the second starts"
[ "$(free_kib_settled)" -eq "$before" ] || fail "after Go and the second starts: $(free_kib) KiB free, $before before"
kill -TERM "$program_pid"
wait_program 20
stop_probe
echo "a second start while Go writes, at its clean-up box and while it deletes: checked"

# ---------------------------------------------------------------- two Go runs on two drives
# Program A's Go on drive C is held while it writes; program B runs a whole
# Go on drive D meanwhile (a reclaim at its start and before its "done."):
# A's filler stays. Then A is killed, and the next start deletes its filler.
if mount -t tmpfs -o size=64m tmpfs "$work/e" 2>/dev/null; then
  mounted_e=1
  export KESTRANE_DRIVES="C=$work/d;D=$work/e"
  start_probe
  start_program "$work/d"
  xdotool key --clearmodifiers ctrl+Tab
  dispatched || fail "no ping answered (A)"
  hold_calls pwrite64
  xdotool key --clearmodifiers alt+g
  running_go || fail "A's Go did not start"
  in_call 18 || fail "A's Go was not held at its first block"
  a_pid=$program_pid a_window=$main_window a_tracer=$tracer_pid
  # B starts in drive D's root: its drive box shows D. The state directory
  # is the same.
  start_program "$work/e"
  xdotool key --clearmodifiers ctrl+Tab
  dispatched || fail "no ping answered (B)"
  xdotool key --clearmodifiers alt+g
  box=""
  for _ in $(seq 600); do
    box=$(first_windows | grep -v "^$main_window\$" | head -n1)
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "B's Go showed no clean-up box"
  [ "$(find "$work/e" -maxdepth 1 -name 'unused*.tmp' | wc -l)" -gt 0 ] || fail "B's Go wrote no filler"
  xdotool windowfocus --sync "$box" key --clearmodifiers Return
  for _ in $(seq 300); do [ -z "$(find "$work/e" -maxdepth 1 -name 'unused*.tmp')" ] && break; sleep 0.1; done
  dispatched || fail "no ping answered after B's Go"
  [ -z "$(find "$work/e" -maxdepth 1 -name 'unused*.tmp')" ] || fail "B's Go left filler files"
  [ "$(first_windows | wc -l)" -eq 1 ] || fail "B's Go ended with a message box (an error)"
  kill -TERM "$program_pid"
  wait_program 20
  program_pid=$a_pid main_window=$a_window tracer_pid=$a_tracer a_pid="" a_tracer=""
  [ "$(filler_bytes)" = 0 ] || fail "B's Go took A's filler (unused1.tmp: $(filler_bytes))"
  kill -KILL "$program_pid"
  release_calls
  wait "$program_pid" 2>/dev/null
  program_pid=""
  [ "$(filler_bytes)" = 0 ] || fail "A killed left no filler to reclaim"
  start_program "$work/c"
  kill -TERM "$program_pid"
  wait_program 20
  stop_probe
  [ "$(fillers)" -eq 0 ] || fail "the start after A was killed left $(fillers) filler files"
  [ "$(free_kib_settled)" -eq "$before" ] || fail "after A was killed and a start: $(free_kib) KiB free, $before before"
  umount "$work/e" && mounted_e=""
  export KESTRANE_DRIVES="C=$work/d"
  echo "two Go runs on two drives, one killed: checked"
else
  echo "note: a second tmpfs could not be mounted; two Go runs not checked"
fi

# ---------------------------------------------------------------- a 9-pass Wipe
# The Wipe's first block is held until the click and keys have been read, so
# that they come while it runs on a machine of any speed.
head -c $((64 * 1024 * 1024)) /dev/zero | tr '\0' 'k' >"$work/d/big.bin" || fail "no big file"
printf 'keep me\n' >"$work/d/keep.txt"
open_files() { ls -l "/proc/$program_pid/fd" 2>/dev/null | grep -c -e big.bin -e keep.txt; }
start_probe
start_program "$work/d"
# From the pick list (focused at start) to the file list, every file
# selected, Add, then Wipe.
xdotool key --clearmodifiers Tab Tab Tab Tab Tab Tab ctrl+a alt+a
dispatched || fail "no ping answered"
# A large file of tmpfs is written through a mapping of its pages, which it
# maps before its first block; the small one by pwrite.
hold_calls pwrite64,mmap "$work/d/big.bin" "$work/d/keep.txt"
xdotool key --clearmodifiers alt+w
for _ in $(seq 200); do [ "$(open_files)" -gt 0 ] && break; sleep 0.05; done
[ "$(open_files)" -gt 0 ] || fail "the Wipe did not start"
in_call 18 9 || fail "the Wipe was not held at its first block"
check_remap "Wipe"
sample_pings
# Delete is greyed during the Wipe; a click on it and keys (Enter, Alt+D)
# must not run once the Wipe has ended and Delete is enabled.
eval "$(xdotool getwindowgeometry --shell "$main_window")"
xdotool mousemove --window "$main_window" 489 385 click 1
xdotool key --clearmodifiers Return alt+d
dispatched || fail "no ping answered after the click and keys"
dispatched || fail "no ping answered after the click and keys"
# Still under way when they were read: a file open, its first block unwritten.
[ "$(open_files)" -gt 0 ] || fail "the Wipe had ended before the click and keys were read"
[ "$(head -c 4 "$work/d/big.bin")" = kkkk ] && [ "$(head -c 4 "$work/d/keep.txt")" = keep ] ||
  fail "the Wipe was not held at its first block"
release_calls
idle=0
for _ in $(seq 1200); do
  if [ "$(open_files)" -eq 0 ]; then idle=$((idle + 1)); else idle=0; fi
  [ "$idle" -ge 10 ] && break
  sleep 0.1
done
[ "$idle" -ge 10 ] || fail "the Wipe did not end"
dispatched || fail "no ping answered after the Wipe"
check_pings "Wipe of a 64 MiB file, 9 passes"
[ -e "$work/d/big.bin" ] || fail "a click or key during the Wipe deleted big.bin afterwards"
[ -e "$work/d/keep.txt" ] || fail "a click or key during the Wipe deleted keep.txt afterwards"
# Any stretch left unwritten shows as a run of its old bytes; four in a row
# come up by chance in the filler about once in fifty wipes of this size.
grep -q "k\{64\}" "$work/d/big.bin" && fail "big.bin was not overwritten"
kill -TERM "$program_pid"
wait_program 20
stop_probe

[ "$failures" -eq 0 ] && echo "PASS" || exit 1
