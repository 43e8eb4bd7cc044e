#!/usr/bin/env bash
# Files handed to the real window from outside it, under a private X server
# with a private session bus and the accessibility bus of at-spi2-core: the
# pick list is read as a screen reader reads it.
#
#   1. --add with three files (one with a blank, one not ASCII): the pick
#      list holds them in that order, and the window owns the program's name
#      on the session bus;
#   2. a second --add while the window is open: the same window takes the
#      file, the second process ends with status 0 and opens no window;
#   3. a second --add during a Wipe (held at its "Cannot access" box, which
#      the worker waits on): the process ends with 0 while the Wipe is still
#      under way, the pick list is unchanged until the Wipe has ended, then
#      the file is there once;
#   4. a drop from another program's window (a GTK 3 drag source offering
#      text/uri-list) appends its files and a folder; then Wipe asks the
#      folder's question (its box found by its title, answered with Return),
#      and Wipe and Delete treat what came in these ways as any picked file,
#      the folder's files and tree too;
#   5. ten more hand-overs: the median time one takes is printed.
#
#   handin_test.sh PROGRAM READER DRAG_SOURCE
set -uo pipefail
program=$(realpath "$1")
reader=$(realpath "$2")
drag_source=$(realpath "$3")
source "$(dirname "$(realpath "$0")")/../common/xvfb_session.sh"
kw_session_require_tools
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0"); gi.require_version("Gtk", "3.0")' 2>/dev/null ||
  { echo "SKIP: python3-gi or gir1.2-gtk-3.0 is not installed"; exit $kSkip; }

work=$(mktemp -d)
pids=()
program_pid=""
cleanup() {
  # Only what this test started, by pid, the last started first.
  kw_session_stop_started
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
give_up() {
  fail "$*"
  for log in "$work"/*.log; do echo "== $log"; tail -n 30 "$log"; done >&2
  exit 1
}

c=$work/c
mkdir -p "$c" "$work/state"
for name in plain.txt "my file.txt" "café.txt" held.txt other.txt "late file.txt" "drop one.txt" "drüber.txt"; do
  printf '%s\n' "$name" >"$c/$name"
done
# A folder to drop: a file in it and one in a subfolder.
mkdir -p "$c/dropped folder/inner"
printf 'in folder\n' >"$c/dropped folder/first.txt"
printf 'deeper\n' >"$c/dropped folder/inner/second.txt"
export XDG_STATE_HOME=$work/state
kw_session_start "$work" give_up

export QT_QPA_PLATFORM=xcb KESTRANE_DRIVES="C=$c"

# The pick list's items, one a line (the reader's first line is its extents).
read_list() {
  "$reader" "$program_pid" 30 >"$work/list.log" 2>&1 || give_up "reading the pick list: $(tail -n 3 "$work/list.log")"
  sed 1d "$work/list.log"
}
expect_list() { # what, item...
  local what=$1 got want
  shift
  got=$(read_list)
  want=$(printf '%s\n' "$@")
  [ "$got" = "$want" ] || fail "$what: the pick list holds [$(tr '\n' '|' <<<"$got")], not [$(tr '\n' '|' <<<"$want")]"
}
# The same, once the list has come to hold the items: what joins the list
# after a command does so when the command ends, however long it takes.
await_list() { # what, item...
  local want
  want=$(printf '%s\n' "${@:2}")
  for _ in $(seq 60); do
    [ "$(read_list)" = "$want" ] && return 0
    sleep 0.5
  done
  expect_list "$@"
}
# The program's windows of a title. --all: xdotool's search takes a window
# that meets any one of its conditions unless told otherwise, so without it
# every window of the process matches whatever its title.
our_windows_titled() { xdotool search --all --onlyvisible --pid "$program_pid" --name "$1" 2>/dev/null; }
our_windows() { our_windows_titled '^Kestrane Wipe$'; }
# A question of the program's (a folder's counts): its box is titled "Confirm".
our_questions() { our_windows_titled '^Confirm$'; }
# A later start of the program in drive C; sets later_status, later_ms.
later_add() { # file...
  local start end
  start=$(date +%s%N)
  (cd "$c" && exec "$program" --add "$@") >"$work/later.log" 2>&1 &
  local later=$!
  pids+=($later)
  wait "$later"
  later_status=$?
  end=$(date +%s%N)
  later_ms=$(((end - start) / 1000000))
}

# ---------------------------------------------------------------- 1. --add
(cd "$c" && exec "$program" --add plain.txt "my file.txt" "café.txt") >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
main_window=$(xdotool search --sync --all --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null |
  head -n1)
[ -n "$main_window" ] || give_up "no main window"
expect_list "--add" plain.txt "my file.txt" "café.txt"
owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID example.kestrane.wipe 2>&1)
[ "$owner" = "(uint32 $program_pid,)" ] || fail "example.kestrane.wipe is not owned by the window: $owner"

# ---------------------------------------------------------------- 2. a later --add
later_add held.txt
[ "$later_status" -eq 0 ] || fail "the second --add ended with status $later_status: $(cat "$work/later.log")"
[ "$(our_windows | wc -l)" -eq 1 ] || fail "the first program shows $(our_windows | wc -l) windows"
[ "$(xdotool search --onlyvisible --name '^Kestrane Wipe$' 2>/dev/null | wc -l)" -eq 1 ] ||
  fail "a second window was opened"
echo "a second --add handed over in $later_ms ms"
expect_list "a second --add" plain.txt "my file.txt" "café.txt" held.txt

# ---------------------------------------------------------------- 3. during a Wipe
# held.txt now leads to another file than the one picked: the Wipe shows
# "Cannot access" for it and waits there until the box is closed.
rm "$c/held.txt"
ln -s other.txt "$c/held.txt"
xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+w
box=""
for _ in $(seq 100); do
  box=$(our_windows | grep -vx "$main_window" | head -n1)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || give_up "the Wipe showed no box"
later_add "late file.txt"
[ "$later_status" -eq 0 ] || fail "the --add during the Wipe ended with status $later_status"
our_windows | grep -qx "$box" || give_up "the Wipe had ended before the --add was handed over"
expect_list "during the Wipe" plain.txt "my file.txt" "café.txt" held.txt
our_windows | grep -qx "$box" || fail "the Wipe ended while its pick list was read"
xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Return
for _ in $(seq 100); do
  our_windows | grep -qx "$box" || break
  sleep 0.1
done
our_windows | grep -qx "$box" && give_up "the box did not close"
# The file handed in joins once the Wipe has ended, so plain.txt (the last
# file it walks) is wiped by then.
await_list "after the Wipe" plain.txt "my file.txt" "café.txt" held.txt "late file.txt"
cmp -s "$c/late file.txt" <(printf 'late file.txt\n') || fail "the file handed in during the Wipe was wiped"
cmp -s "$c/other.txt" <(printf 'other.txt\n') || fail "the file behind the swapped name was wiped"
grep -q 'plain' "$c/plain.txt" && fail "plain.txt was not wiped"

# ---------------------------------------------------------------- 4. a drop from another program
"$drag_source" "$c/drop one.txt" "$c/drüber.txt" "$c/dropped folder" >"$work/source.log" 2>&1 &
pids+=($!)
wait_for_file "$work/source.log" "${pids[-1]}" || give_up "the drag source did not start"
source_window=$(xdotool search --sync --onlyvisible --name '^uri drag source$' 2>/dev/null | head -n1)
[ -n "$source_window" ] || give_up "no drag source window"
read_list >/dev/null
read -r _ lx ly lw lh < <(head -n1 "$work/list.log")
eval "$(xdotool getwindowgeometry --shell "$source_window")"
# Press on the source's button, move in steps (a drag starts after a few
# pixels), and let go over the pick list.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 0.2
xdotool mousedown 1
for step in 5 10 20 40; do
  xdotool mousemove $((X + WIDTH / 2 + step)) $((Y + HEIGHT / 2 + step))
  sleep 0.1
done
for step in 1 2 3 4; do
  xdotool mousemove $((X + WIDTH / 2 + (lx + lw / 2 - X - WIDTH / 2) * step / 4)) \
    $((Y + HEIGHT / 2 + (ly + lh / 2 - Y - HEIGHT / 2) * step / 4))
  sleep 0.2
done
sleep 0.3
xdotool mouseup 1
for _ in $(seq 50); do grep -q '^ended' "$work/source.log" && break; sleep 0.1; done
grep -q '^dragged' "$work/source.log" || fail "the drop took no data from the drag source"
await_list "after the drop" plain.txt "my file.txt" "café.txt" held.txt "late file.txt" "drop one.txt" "drüber.txt" \
  'dropped folder\'
[ -f "$c/drop one.txt" ] || fail "the dropped file was moved"

# ---------------------------------------------------------------- Wipe and Delete of what came in
# held.txt saved anew in its place (an ordinary replacement): every picked
# file is wiped, then deleted, the ones handed in and dropped too.
rm "$c/held.txt"
printf 'held again\n' >"$c/held.txt"
xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+w
# The folder is listed first, then asked for once; nothing is written before
# the answer.
question=""
for _ in $(seq 100); do
  question=$(our_questions | head -n1)
  [ -n "$question" ] && break
  sleep 0.1
done
[ -n "$question" ] || give_up "the Wipe asked no question for the dropped folder"
cmp -s "$c/dropped folder/first.txt" <(printf 'in folder\n') || fail "the folder's file was written before the answer"
[ "$(stat -c %s "$c/drüber.txt")" -eq 32768 ] && fail "a file was wiped before the folder's question was answered"
xdotool windowfocus --sync "$question"
xdotool key --clearmodifiers Return
for _ in $(seq 100); do
  [ "$(stat -c %s "$c/drüber.txt")" -eq 32768 ] && [ "$(stat -c %s "$c/held.txt")" -eq 32768 ] &&
    [ "$(stat -c %s "$c/dropped folder/inner/second.txt")" -eq 32768 ] && break
  sleep 0.1
done
our_questions | grep -qx "$question" && fail "the folder's question stayed open after Return"
for name in first.txt inner/second.txt; do
  [ "$(stat -c %s "$c/dropped folder/$name")" -eq 32768 ] || fail "the dropped folder's $name was not wiped"
done
[ "$(stat -c %s "$c/drüber.txt")" -eq 32768 ] || fail "the dropped file was not wiped"
[ "$(stat -c %s "$c/late file.txt")" -eq 32768 ] || fail "the file handed in during the Wipe was not wiped afterwards"
# Keys that reach the window while the Wipe still runs are thrown away: Delete
# is pressed until it has been taken, which is once the Wipe has ended. The
# main window is given the focus again: the question's box had it, and keys
# sent after it closed go to no window of the program.
for _ in $(seq 100); do
  [ -e "$c/drüber.txt" ] || break
  xdotool windowfocus --sync "$main_window"
  xdotool key --clearmodifiers alt+d
  sleep 0.3
done
left=()
for _ in $(seq 100); do
  left=()
  for name in plain.txt "my file.txt" "café.txt" held.txt "late file.txt" "drop one.txt" "drüber.txt" \
    "dropped folder"; do
    [ -e "$c/$name" ] && left+=("$name")
  done
  [ ${#left[@]} -eq 0 ] && break
  sleep 0.1
done
[ ${#left[@]} -eq 0 ] || fail "Delete left ${left[*]}"
cmp -s "$c/other.txt" <(printf 'other.txt\n') || fail "other.txt, never picked, was touched"
await_list "after Delete"
for name in plain.txt; do printf '%s\n' "$name" >"$c/$name"; done

# ---------------------------------------------------------------- 5. how long a hand-over takes
times=()
for _ in $(seq 10); do
  later_add plain.txt
  [ "$later_status" -eq 0 ] || fail "a hand-over ended with status $later_status"
  times+=("$later_ms")
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "hand-over of one file by a second --add: median $(((sorted[4] + sorted[5]) / 2)) ms (${times[*]} ms)"
[ "$(read_list | grep -cx plain.txt)" -eq 10 ] || fail "ten hand-overs did not add plain.txt ten times"

# Still taking commands: File > Exit ends it with status 0.
xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key --clearmodifiers x
for _ in $(seq 100); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && give_up "the program did not end on File > Exit"
wait "$program_pid"
status=$?
[ $status -eq 0 ] || fail "the program ended with status $status"
[ "$failures" -eq 0 ] && echo "PASS" || exit 1
