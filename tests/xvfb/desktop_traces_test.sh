#!/usr/bin/env bash
# The real window's Wipe and Delete with a desktop's traces of the files,
# under a private X server and session bus, the home the session's own:
# thumbnails made by Debian's thumbnailer in every size and fail/, entries
# added through GTK's RecentManager and a KDE entry. After Wipe the picked
# pictures' thumbnails are gone, another picture's byte for byte the same;
# after Delete GTK's reader lists the other picture's entry as before and
# none of the deleted ones, and KDE's entry of a deleted one is gone.
#
#   desktop_traces_test.sh PROGRAM HELPER
set -uo pipefail
program=$(realpath "$1")
helper=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/../common/xvfb_session.sh"
kw_session_require_tools
command -v gdk-pixbuf-thumbnailer >/dev/null || { echo "SKIP: gdk-pixbuf-thumbnailer is not installed"; exit $kSkip; }
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null ||
  { echo "SKIP: python3-gi or gir1.2-gtk-3.0 is not installed"; exit $kSkip; }

work=$(mktemp -d)
pids=()
cleanup() {
  kw_session_stop_started
  rm -rf "$work"
}
trap cleanup EXIT
helper() { /usr/bin/python3 "$helper" "$@" 2>>"$work/helper.log" || give_up "the helper failed: $*"; }

c=$work/c
mkdir -p "$c/Photos dir" "$work/state"
export XDG_STATE_HOME=$work/state
kw_session_start "$work" give_up
unset XDG_CACHE_HOME XDG_DATA_HOME
export QT_QPA_PLATFORM=xcb KESTRANE_DRIVES="C=$c"

wiped=("a b.png" "été.png" "100%.png")
pictures=()
for name in "${wiped[@]}" keep.png; do pictures+=("$c/Photos dir/$name"); done
helper image "${pictures[@]}"
helper thumbnails "$HOME/.cache" "${pictures[@]}"
mkdir -p "$HOME/.local/share/RecentDocuments"
xbel=$HOME/.local/share/recently-used.xbel
helper recent-add "$xbel" viewer "${pictures[@]}"
helper recent-add "$xbel" editor "${pictures[3]}"
printf '[Desktop Entry]\nType=Link\nURL[$e]=file://%s\n' "${pictures[0]}" >"$HOME/.local/share/RecentDocuments/a b.png.desktop"
printf '[Desktop Entry]\nType=Link\nURL[$e]=file://%s\n' "${pictures[3]}" >"$HOME/.local/share/RecentDocuments/keep.png.desktop"
mapfile -t gone_thumbnails < <(for p in "${pictures[@]:0:3}"; do helper thumbnail-paths "$HOME/.cache" "$p"; done)
mapfile -t kept_thumbnails < <(helper thumbnail-paths "$HOME/.cache" "${pictures[3]}")
for t in "${gone_thumbnails[@]}" "${kept_thumbnails[@]}"; do [ -f "$t" ] || give_up "no thumbnail $t"; done
mkdir "$work/kept"
for i in "${!kept_thumbnails[@]}"; do cp "${kept_thumbnails[i]}" "$work/kept/$i"; done
helper recent-list "$xbel" >"$work/before.json"

(cd "$c/Photos dir" && exec "$program" --add "${wiped[@]}") >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
main_window=$(xdotool search --sync --onlyvisible --pid "$program_pid" --name '^Kestrane Wipe$' 2>/dev/null | head -n1)
[ -n "$main_window" ] || give_up "no main window"

xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+w
# Done once the last file of the walk (the first picked) has its thumbnails gone.
for _ in $(seq 300); do
  left=0
  for t in "${gone_thumbnails[@]}"; do [ -e "$t" ] && left=$((left + 1)); done
  [ $left -eq 0 ] && break
  sleep 0.1
done
for t in "${gone_thumbnails[@]}"; do [ -e "$t" ] && fail "Wipe left the thumbnail $t"; done
for i in "${!kept_thumbnails[@]}"; do
  cmp -s "${kept_thumbnails[i]}" "$work/kept/$i" || fail "another picture's thumbnail changed: ${kept_thumbnails[i]}"
done
for p in "${pictures[@]:0:3}"; do [ "$(stat -c %s "$p")" -eq 32768 ] || fail "$p was not wiped"; done

# Keys that reach the window while the Wipe still runs are thrown away: Delete
# is pressed until it has been taken.
for _ in $(seq 100); do
  [ -e "${pictures[0]}" ] || break
  xdotool key --clearmodifiers alt+d
  sleep 0.3
done
# The lists are cleaned once the last name has gone, in the same command.
for _ in $(seq 300); do
  [ -e "$HOME/.local/share/RecentDocuments/a b.png.desktop" ] || break
  sleep 0.1
done
for p in "${pictures[@]:0:3}"; do [ -e "$p" ] && fail "Delete left $p"; done
[ -e "$HOME/.local/share/RecentDocuments/a b.png.desktop" ] && fail "KDE's entry of a deleted picture is left"
[ -e "$HOME/.local/share/RecentDocuments/keep.png.desktop" ] || fail "KDE's entry of another picture went"
helper recent-list "$xbel" >"$work/after.json"
/usr/bin/python3 - "$work/before.json" "$work/after.json" "$(/usr/bin/python3 -c 'import sys; from gi.repository import GLib; print(GLib.filename_to_uri(sys.argv[1], None))' "${pictures[3]}")" <<'PY' || fail "GTK's list after Delete is not the other entry as it was"
import json, sys
before, after, kept = json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), sys.argv[3]
want = [e for e in before if e["uri"] == kept]
if len(before) != 4 or len(want) != 1 or len(want[0]["apps"]) != 2 or after != want:
    print("before:", before, "\nafter:", after, file=sys.stderr)
    sys.exit(1)
PY

kw_session_exit_by_menu "$main_window" "$program_pid" || give_up "the program did not end on File > Exit"
wait "$program_pid"
[ "$failures" -eq 0 ] && echo "PASS" || exit 1
