#!/usr/bin/env bash
# The Wipe command of the real window, watched through its system calls: the
# program runs under strace on a private X server, with a drive C of its own
# on the disk, once for each row of a table of pick lists (sizes from 0 bytes
# to over 200 KiB, a file picked twice, a read-only file with and without
# "Wipe Read Only"). check_wipe_trace.py then reads, per picked file: opened
# once for writing, never truncated or created; the passes the multiplier
# gives (nine as the window starts, eight one up), each from offset 0 and
# synced before the next one, the last
# before the close; files begun last to first; the file picked twice
# overwritten again only after its first overwrite closed it; the read-only
# file without the option never written. Afterwards every file wiped holds
# filler only, in place (the same inode, its whole blocks), and the other
# files of the drive are as they were.
#
# Nothing waits on a guess: the Wipe's end is its status line, read as a
# screen reader reads it ("Vorlent(TM) operation finished", announced after
# Wipe was pressed); the row that cannot open a file holds the walk at its
# "Cannot access" box, which the walk waits on, and the test looks at the
# files while the box is shown.
#
#   wipe_trace_test.sh PROGRAM CHECKER WALKER FOCUS
set -uo pipefail
program=$(realpath "$1")
checker=$(realpath "$2")
walker=$(realpath "$3")
focus=$(realpath "$4")
source "$(dirname "$(realpath "$0")")/../common/xvfb_session.sh"
kw_session_require_tools
command -v strace >/dev/null 2>&1 || { echo "SKIP: strace is not installed (scripts/deps.sh installs it)"; exit $kSkip; }
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null ||
  { echo "SKIP: python3-gi is not installed"; exit $kSkip; }

# Drive C on the disk, where every fdatasync reaches the device: not tmpfs.
base=""
for dir in /var/tmp /tmp; do
  if [ -d "$dir" ] && [ "$(stat -f -c %T "$dir")" != tmpfs ]; then base=$dir; break; fi
done
[ -n "$base" ] || { echo "SKIP: neither /var/tmp nor /tmp is on a disk"; exit $kSkip; }
work=$(mktemp -d "$base/kw-trace-XXXXXX")
pids=()
cleanup() {
  # Only what this test started, by pid, the last started first.
  kw_session_stop_started
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
give_up() {
  fail "$*"
  for log in "$work"/*.log; do echo "== $log"; tail -n 30 "$log"; done >&2
  exit 1
}

mkdir -p "$work/state"
export XDG_STATE_HOME=$work/state
kw_session_start "$work" give_up
export QT_QPA_PLATFORM=xcb

readonly kBlock=32768
# Only the calls traced stop the program (seccomp), where strace can do it.
seccomp=()
strace -f --seccomp-bpf -o /dev/null true 2>/dev/null && seccomp=(--seccomp-bpf)
traced="openat,open,pwrite64,write,fdatasync,fsync,close,ftruncate,truncate,unlink,unlinkat,rename,renameat,renameat2"

# What a picked file holds before its row: zeros, which are never a filler
# byte (1 to 240), so that a byte left unwritten shows.
make_file() { # path, size
  head -c "$2" /dev/zero >"$1"
}
# The whole blocks a pass writes over a file of size bytes.
pass_bytes() { # size
  local blocks=$((($1 + kBlock - 1) / kBlock))
  [ "$blocks" -lt 1 ] && blocks=1
  echo $((blocks * kBlock))
}
# Holds filler only: every byte 1 to 240, none of the zeros it held.
holds_filler() { # path
  /usr/bin/python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(0 if d and min(d) >= 1 and max(d) <= 240 else 1)' "$1"
}

our_windows() { xdotool search --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null; }

# One row: the program started under strace with the picks (names in drive
# C, in pick-list order); the command SET_UP run on the window (or "");
# then Wipe, its end read on the status line; File > Exit; the trace checked
# for the passes that the multiplier set by then gives (11 - multiplier).
#   row NAME PASSES SET_UP "PICKS" "REFUSED" "BYSTANDERS"
row() {
  local name=$1 passes=$2 set_up=$3 picks=($4) refused=($5) bystanders=($6)
  local c=$work/$name log=$work/$name.trace
  echo "== row $name: picks ${picks[*]}${refused:+, cannot be opened: ${refused[*]}}"
  export KESTRANE_DRIVES="C=$c"
  (cd "$c" && exec strace -f -y -qq -s 0 "${seccomp[@]}" -e trace="$traced" -o "$log" "$program" --add "${picks[@]}") \
    >"$work/$name-program.log" 2>&1 &
  local tracer=$!
  pids+=($tracer)
  program_pid=""
  for _ in $(seq 100); do
    program_pid=$(pgrep -P "$tracer" | head -n1)
    [ -n "$program_pid" ] && break
    sleep 0.1
  done
  [ -n "$program_pid" ] || give_up "$name: the program did not start under strace"
  pids+=($program_pid)
  local main_window
  main_window=$(xdotool search --sync --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null | head -n1)
  [ -n "$main_window" ] || give_up "$name: no main window"

  # The status line's reader listens before Wipe is pressed: the text it
  # waits for must be announced after that.
  "$walker" "$program_pid" 240 status "Vorlent(TM) operation finished" >"$work/$name-status.log" 2>&1 &
  local reader=$!
  pids+=($reader)
  for _ in $(seq 600); do
    grep -q '^ready' "$work/$name-status.log" && break
    kill -0 "$reader" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^ready' "$work/$name-status.log" || give_up "$name: the status reader did not start"

  xdotool windowfocus --sync "$main_window"
  [ -n "$set_up" ] && "$set_up"
  xdotool key --clearmodifiers alt+w
  if [ ${#refused[@]} -gt 0 ]; then
    # The walk waits at "Cannot access" for the file it cannot open: the
    # picks before it in the list (walked after it) are not opened yet.
    local box=""
    for _ in $(seq 600); do
      box=$(our_windows | grep -vx "$main_window" | head -n1)
      [ -n "$box" ] && break
      kill -0 "$reader" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$box" ] || give_up "$name: the Wipe showed no box for ${refused[*]}"
    # The picks before it in the list, and not after it too, are walked
    # after it: none is opened before the box is answered.
    local not_yet=() i j later
    for ((i = 0; i < ${#picks[@]}; ++i)); do
      [ "${picks[i]}" = "${refused[0]}" ] && break
      later=0
      for ((j = i + 1; j < ${#picks[@]}; ++j)); do [ "${picks[j]}" = "${picks[i]}" ] && later=1; done
      [ $later -eq 0 ] && not_yet+=("${picks[i]}")
    done
    local pick
    for pick in "${not_yet[@]}"; do
      cmp -s "$c/$pick" "$work/$name-before/$pick" || fail "$name: $pick was touched while the walk waited at the box"
    done
    # The box names the file, as a screen reader reads it.
    "$walker" "$program_pid" 60 >"$work/$name-box.log" 2>&1
    grep -qF "'Cannot access C:\\\\${refused[0]}'" "$work/$name-box.log" ||
      fail "$name: no \"Cannot access C:\\${refused[0]}\" is shown: $(grep -i 'cannot' "$work/$name-box.log")"
    our_windows | grep -qx "$box" || fail "$name: the box was gone before the files were looked at"
    xdotool windowfocus --sync "$box"
    xdotool key --clearmodifiers Return
  fi
  wait "$reader" || fail "$name: the status line did not read \"Vorlent(TM) operation finished\": $(cat "$work/$name-status.log")"
  [ "$(our_windows | wc -l)" -eq 1 ] || fail "$name: a box is still open after the Wipe"

  # File > Exit ends the program, and strace with it.
  xdotool windowfocus --sync "$main_window"
  xdotool key --clearmodifiers alt+f
  for _ in $(seq 50); do
    xdotool key --clearmodifiers x
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
    kill -0 "$program_pid" 2>/dev/null || break
    xdotool key --clearmodifiers Escape alt+f
    sleep 0.2
  done
  kill -0 "$program_pid" 2>/dev/null && give_up "$name: the program did not end on File > Exit"
  wait "$tracer"
  local status=$?
  [ $status -eq 0 ] || fail "$name: the program ended with status $status: $(tail -n 5 "$work/$name-program.log")"

  local size_args=()
  for pick in "${picks[@]}"; do size_args+=("$pick=$(stat -c %s "$work/$name-before/$pick")"); done
  "$checker" "$log" "$c" --passes "$passes" --order last-to-first --picks "${picks[@]}" \
    --each-after-began --refused "${refused[@]}" --sizes "${size_args[@]}" >"$work/$name-check.log" 2>&1 ||
    fail "$name: the trace shows faults:
$(grep '^FAIL' "$work/$name-check.log" | head -n 20)"
  sed 's/^/    /' "$work/$name-check.log" | grep -v 'FAIL' | tail -n 1

  # The files as they are now: wiped in place, or as they were.
  local is_refused
  for pick in "${picks[@]}"; do
    is_refused=0
    for r in "${refused[@]}"; do [ "$r" = "$pick" ] && is_refused=1; done
    local was_size was_inode
    was_size=$(stat -c %s "$work/$name-before/$pick")
    was_inode=$(cat "$work/$name-before/$pick.inode")
    [ "$(stat -c %i "$c/$pick")" = "$was_inode" ] || fail "$name: $pick is another file now"
    if [ $is_refused -eq 1 ]; then
      cmp -s "$c/$pick" "$work/$name-before/$pick" || fail "$name: $pick, which could not be opened, was changed"
      [ "$(stat -c %a "$c/$pick")" = "$(cat "$work/$name-before/$pick.mode")" ] ||
        fail "$name: $pick's mode changed to $(stat -c %a "$c/$pick")"
    else
      [ "$(stat -c %s "$c/$pick")" -eq "$(pass_bytes "$was_size")" ] ||
        fail "$name: $pick holds $(stat -c %s "$c/$pick") bytes, not $(pass_bytes "$was_size")"
      holds_filler "$c/$pick" || fail "$name: $pick does not hold filler only"
    fi
  done
  for other in "${bystanders[@]}"; do
    cmp -s "$c/$other" "$work/$name-before/$other" || fail "$name: $other, never picked, was changed"
  done
  local listing
  listing=$(cd "$c" && ls -A | sort | tr '\n' ' ')
  [ "$listing" = "$(cat "$work/$name-before/listing")" ] ||
    fail "$name: the drive holds [$listing], not [$(cat "$work/$name-before/listing")]"
}

# Makes drive C of a row: name=size for zero-filled picks, name:mode for a
# mode, and text files beside them that nobody picks.
prepare() { # row, name=size..., then -- and names of bystanders
  local c=$work/$1 item
  shift
  mkdir -p "$c" "$work/$(basename "$c")-before"
  for item in "$@"; do
    case $item in
      *=*) make_file "$c/${item%%=*}" "${item#*=}" ;;
      *:*) chmod "${item#*:}" "$c/${item%%:*}" ;;
      *) printf 'left alone: %s\n' "$item" >"$c/$item" ;;
    esac
  done
  local f
  for f in "$c"/*; do
    cp -p "$f" "$work/$(basename "$c")-before/"
    stat -c %i "$f" >"$work/$(basename "$c")-before/$(basename "$f").inode"
    stat -c %a "$f" >"$work/$(basename "$c")-before/$(basename "$f").mode"
  done
  (cd "$c" && ls -A | sort | tr '\n' ' ') >"$work/$(basename "$c")-before/listing"
}

# Row 1: the window as it starts (multiplier 2: nine passes; "Wipe Read
# Only" checked): sizes from 0 bytes to over 200 KiB, a read-only file
# overwritten in place, a file picked twice.
prepare mixed empty.bin=0 one.bin=1 four.bin=4096 twice.bin=40960 forty.bin=40960 big.bin=229377 \
  locked.bin=4096 locked.bin:444 beside.txt notes.txt
row mixed 9 "" "empty.bin one.bin four.bin twice.bin forty.bin big.bin locked.bin twice.bin" "" "beside.txt notes.txt"
[ "$(stat -c %a "$work/mixed/locked.bin")" = 644 ] || fail "mixed: locked.bin is still read-only after the Wipe"

# Row 2: the multiplier one up (eight passes) and "Wipe Read Only" cleared
# (its access key): the read-only file cannot be opened, also for root; the
# files after it in the walk are overwritten.
prepare refused first.bin=4096 locked.bin=8192 locked.bin:444 again.bin=1 middle.bin=70000 last.bin=0 beside.txt
# The multiplier's box focused as a screen reader's user focuses it, then Up.
one_up_without_read_only() {
  "$focus" "$program_pid" "Wipe multiplier" 60 >"$work/focus.log" 2>&1 || give_up "focusing the multiplier: $(cat "$work/focus.log")"
  grep -qx 'text 2' "$work/focus.log" && grep -qx 'value 2' "$work/focus.log" ||
    fail "the multiplier as the window starts: $(cat "$work/focus.log")"
  xdotool key --clearmodifiers Up
  "$focus" "$program_pid" "Wipe multiplier" 60 >"$work/focus.log" 2>&1 || give_up "focusing the multiplier: $(cat "$work/focus.log")"
  grep -qx 'text 3' "$work/focus.log" && grep -qx 'value 3' "$work/focus.log" ||
    fail "the multiplier after Up: $(cat "$work/focus.log")"
  xdotool key --clearmodifiers alt+r
}
row refused 8 one_up_without_read_only "first.bin again.bin locked.bin middle.bin again.bin last.bin" "locked.bin" "beside.txt"

[ "$failures" -eq 0 ] && echo "PASS" || exit 1
