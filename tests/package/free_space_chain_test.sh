#!/bin/bash
# The free-space wipe of an ordinary user through the real chain: pkexec,
# polkitd on a system bus, the polkit action and the helper where the
# package puts them. Where the machine runs no system bus or no polkitd, the
# test starts its own (and ends them); it puts the helper and the action in
# place when no package has, makes an ordinary account and a polkit rule
# that grants that account the action (standing in for an administrator
# typing the password), and removes all of it again.
#
#   - granted: on ext4, XFS and btrfs images whose root the account owns,
#     marker files written and deleted by the account, then
#     kestrane-wipe --free-space as the account: "done.", status 0, nothing
#     said about reserved space, no marker and no deleted name left in the
#     raw image, no filler, no entry, nothing left in the helper's record;
#   - granted, on a directory of the image that is root's: the helper
#     refuses it, the account's own run cannot write there: status 1,
#     nothing made or recorded;
#   - refused (no rule, and no agent: no terminal): the wipe runs as the
#     account, the line naming the MiB kept for the administrator, status 1,
#     no filler and no entry left.
#
#   - the trim, on an image mounted without "discard" whose loop device
#     punches holes into its backing file: granted, the backing file's
#     allocated blocks drop below what they were before the run (the marker
#     files' blocks were given back) and the report says "trimmed"; refused,
#     they grow with the fill and the report says why not ("not allowed");
#   - the window's Go (free_space_window_go.sh, run as the account on a
#     desktop session of its own under Xvfb), granted on ext4, XFS and
#     btrfs and refused on ext4, on images with marker files: the same residue as above, the same texts
#     on the status line; refused, the box after "done." naming the MiB
#     kept for the administrator;
#   - two runs at once on one drive, one through the helper and one as
#     root: the window's Go holds its wipe at the clean-up box, its fillers
#     on the drive, while the other run goes from start to end; neither
#     touches the other's fillers, both end "done.", nothing is left;
#   - the directory swapped for a link while the helper's wipe is held at
#     the clean-up box (after its check, before the deletions and the names
#     phase): nothing is made where the link leads, nothing is left in the
#     directory the helper opened.
#
# Usage: free_space_chain_test.sh PROGRAM HELPER POLICY WALKER WAITER. Needs
# root; 77 (skipped) where pkexec is not installed or the machine refuses a
# step; the window's rows are skipped where the desktop session's tools are
# missing. Installs into /usr/lib/kestrane-wipe: run it only under flock
# /tmp/kw-package.lock (its label is package).
set -u
program=$1 helper=$2 policy=$3 walker=$4 waiter=$5
window_go=$(dirname "$(realpath "$0")")/free_space_window_go.sh
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
[ -u /usr/bin/pkexec ] || { echo "pkexec is not installed"; exit 77; }
[ -x /usr/lib/polkit-1/polkitd ] || { echo "polkitd is not installed"; exit 77; }

installed_helper=/usr/lib/kestrane-wipe/kestrane-wipe-free-space
installed_policy=/usr/share/polkit-1/actions/example.kestrane.wipe.policy
work=$(mktemp -d /tmp/kw-fs-chain-XXXXXX)
user=kwfc$$
rule=/etc/polkit-1/rules.d/49-kestrane-wipe-test-$$.rules
bus_pid= polkit_pid= made_user= put_helper= put_policy= made_record=
cleanup() {
  for m in "$work"/mnt-*; do mountpoint -q "$m" 2>/dev/null && umount "$m"; done
  rm -f "$rule"
  [ -n "$polkit_pid" ] && kill "$polkit_pid" 2>/dev/null
  [ -n "$bus_pid" ] && { kill "$bus_pid" 2>/dev/null; sleep 0.2; rm -f /run/dbus/system_bus_socket /run/dbus/pid; }
  [ -n "$made_user" ] && userdel "$user" 2>/dev/null
  [ -n "$put_helper" ] && { rm -f "$installed_helper"; rmdir /usr/lib/kestrane-wipe 2>/dev/null; }
  [ -n "$put_policy" ] && rm -f "$installed_policy"
  [ -n "$made_record" ] && rm -rf /var/lib/kestrane-wipe
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
[ -d /var/lib/kestrane-wipe ] || made_record=1

# The system bus and polkitd, where none runs. They get none of this
# script's inherited descriptors: under flock the package lock's would keep
# the lock held for as long as they live.
without_inherited_fds() { # only ever in a subshell of its own: after & or inside $(...)
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  exec "$@"
}
if ! busctl --system status >/dev/null 2>&1; then
  mkdir -p /run/dbus
  bus_pid=$(without_inherited_fds dbus-daemon --system --fork --print-pid) || { echo "no system bus can be started"; exit 77; }
fi
if ! busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1; then
  without_inherited_fds /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
  polkit_pid=$!
  for _ in $(seq 100); do busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1 && break; sleep 0.1; done
  busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1 || { echo "polkitd did not start"; exit 77; }
fi
# The helper and the action where the package puts them.
if [ ! -e "$installed_helper" ]; then
  install -D -m 755 "$helper" "$installed_helper" && put_helper=1
fi
if [ ! -e "$installed_policy" ]; then
  install -D -m 644 "$policy" "$installed_policy" && put_policy=1
fi
useradd -M -d /nonexistent -s /usr/sbin/nologin "$user" || { echo "useradd refused"; exit 77; }
made_user=1
mkdir -p /etc/polkit-1/rules.d "$work/c" "$work/state"
chown "$user" "$work/state"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
as_user() { runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_STATE_HOME="$work/state" "$@"; }
# rules_read granted|refused: waits until polkitd answers the account's check
# of the action as the rules now say (it reads its rules directory again
# when it changes, in its own time), with a bound.
rules_read() {
  local want=$1 got i
  for ((i = 0; i < 600; i++)); do
    if as_user sh -c 'exec pkcheck --action-id example.kestrane.wipe.free-space --process $$' >/dev/null 2>&1; then
      got=granted
    else
      got=refused
    fi
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  fail "polkitd still answers $got, not $want, a minute after its rules changed"
}

# image TYPE SIZE [OPTIONS]: an image mounted at $work/mnt-TYPE (with
# OPTIONS, "loop,discard" by default), its root the account's.
image() {
  local type=$1 size=$2 options=${3:-loop,discard} dir=$work/mnt-$1
  truncate -s "$size" "$work/$type.img"
  case $type in
    ext4) mkfs.ext4 -q -F "$work/$type.img" ;;
    *) "mkfs.$type" -q -f "$work/$type.img" >/dev/null ;;
  esac || return 1
  mkdir -p "$dir"
  mount -o "$options" "$work/$type.img" "$dir" || return 1
  chown "$user" "$dir"
}
# The MiB of a file's blocks that are allocated (holes not counted).
allocated_mib() { echo $(($(stat -c '%b * %B' "$1") / 1048576)); }
# The filler files in a directory: name, owner, inode, size; one a line.
fillers_of() { find "$1" -maxdepth 1 -name 'unused*.tmp' -printf '%f %u %i %s\n' | sort; }
# Nothing but lost+found in a directory.
left_in() { ls -A "$1" | grep -v '^lost+found$'; }
# image_clean TYPE ROW: 0 markers and 0 names in the raw image after umount.
image_clean() {
  umount "$work/mnt-$1"
  local m names
  m=$(grep -c -a KWCHAINMARKER "$work/$1.img")
  names=$(grep -c -a kwchainsecret-name "$work/$1.img")
  [ "$m" = 0 ] || fail "$2: $m blocks with markers left in the image"
  [ "$names" = 0 ] || fail "$2: $names deleted names left in the image"
  echo "$2: markers $m, names $names"
  rm -f "$work/$1.img"
}

# The window's Go needs a desktop session of its own.
window_tools=1
for tool in Xvfb xdotool dbus-daemon gdbus /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || window_tools=
done
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null || window_tools=
[ -n "$window_tools" ] || echo "SKIP the window's rows: the desktop session's tools are missing"

# go_in_window WHO DIRECTORY ACTION: the window's Go on drive C = DIRECTORY,
# run by WHO (account or root) on a session of its own; ACTION runs while the
# clean-up box holds the wipe. The session's files are in $work/session-WHO.
go_in_window() {
  local who=$1 dir=$2 action=$3 s=$work/session-$1 run=(env -i PATH=/usr/bin:/bin)
  rm -rf "$s"
  mkdir -p "$s"
  if [ "$who" != root ]; then
    chown "$user" "$s"
    run=(runuser -u "$user" -- "${run[@]}")
  fi
  "${run[@]}" bash "$window_go" "$program" "$walker" "$waiter" "$s" "$dir" >"$s.log" 2>&1 &
  local session=$!
  while [ ! -e "$s/at-box" ] && kill -0 "$session" 2>/dev/null; do sleep 0.1; done
  [ -e "$s/at-box" ] && "$action"
  touch "$s/go-on"
  wait "$session" || { fail "$who's window Go on $dir: $(tail -n 20 "$s.log")"; return 1; }
}
# The status line's texts announced during a Go, the progress figures left
# out, each once in the order of their first showing.
announced_texts() { grep "^announced " "$1" | grep -v "^announced 'Wiping unused space\.\.\.[0-9]" | awk '!seen[$0]++'; }

# markers TYPE: 20 files of a marker, written, synced and deleted by the account.
markers() {
  local dir=$work/mnt-$1
  as_user sh -c "for n in \$(seq 20); do yes KWCHAINMARKER | head -c 262144 > '$dir/kwchainsecret-name-\$n.txt'; done; sync; rm -f '$dir'/kwchainsecret-name-*.txt; sync"
}

printf 'polkit.addRule(function(action, subject) {\n  if (action.id == "example.kestrane.wipe.free-space" && subject.user == "%s") return polkit.Result.YES;\n});\n' "$user" >"$rule"
rules_read granted
for row in "ext4 96M" "xfs 320M" "btrfs 160M"; do
  set -- $row
  type=$1
  image "$type" "$2" || { echo "SKIP row $type: the image cannot be made"; continue; }
  markers "$type"
  as_user "$program" --free-space "$work/mnt-$type" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 0 ] || fail "$type granted: status $status: $(cat "$work/err")"
  grep -q "kept for the administrator" "$work/err" && fail "$type granted: reserved space named: $(cat "$work/err")"
  [ "$(tail -n 1 "$work/err")" = "Kestrane Wipe: done." ] || fail "$type granted: $(cat "$work/err")"
  left=$(ls -A "$work/mnt-$type" | grep -v '^lost+found$')
  [ -z "$left" ] || fail "$type granted: left on the drive: $left"
  umount "$work/mnt-$type"
  m=$(grep -c -a KWCHAINMARKER "$work/$type.img")
  names=$(grep -c -a kwchainsecret-name "$work/$type.img")
  [ "$m" = 0 ] || fail "$type granted: $m blocks with markers left in the image"
  [ "$names" = 0 ] || fail "$type granted: $names deleted names left in the image"
  echo "$type granted: status $status, markers $m, names $names"
  rm -f "$work/$type.img"
done
if [ -f /var/lib/kestrane-wipe/fillers ] && grep -q "$work" /var/lib/kestrane-wipe/fillers; then
  fail "the helper's record still names the run's fillers"
fi

# Granted, but the directory is one the account may not write (root's,
# 0755): the helper refuses it before it writes, and the account's own run
# cannot write there either: status 1, nothing made, nothing recorded.
image ext4 96M || { echo "the image cannot be made"; exit 77; }
mkdir -m 755 "$work/mnt-ext4/roots"
as_user "$program" --free-space "$work/mnt-ext4/roots" </dev/null >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 1 ] || fail "not the account's to write: status $status: $(cat "$work/err")"
grep -q "^Kestrane Wipe: done\.$" "$work/err" && fail "not the account's to write: done.: $(cat "$work/err")"
[ -z "$(ls -A "$work/mnt-ext4/roots")" ] || fail "not the account's to write: made $(ls -A "$work/mnt-ext4/roots")"
if [ -f /var/lib/kestrane-wipe/fillers ] && grep -q "$work/mnt-ext4/roots" /var/lib/kestrane-wipe/fillers; then
  fail "not the account's to write: the helper recorded a filler there"
fi
echo "not the account's to write: status $status"
umount "$work/mnt-ext4"
rm -f "$work/ext4.img"

# The trim, granted: on an image mounted without "discard", only the trim
# gives the freed blocks back to the loop device, which punches them out of
# its backing file. The marker files' blocks are allocated in the backing
# file before the run; after it, they are not.
trim_row() { # ROW, then the checks of the report's drive line
  local row=$1
  image ext4 96M loop || { echo "SKIP $row: the image cannot be made"; return 0; }
  local device
  device=$(findmnt -n -o SOURCE "$work/mnt-ext4")
  if [ "$(cat "/sys/block/${device#/dev/}/queue/discard_max_bytes" 2>/dev/null || echo 0)" = 0 ]; then
    echo "SKIP $row: the loop device takes no discard"
    umount "$work/mnt-ext4"
    return 0
  fi
  markers ext4
  before=$(allocated_mib "$work/ext4.img")
  rm -f "$work/state/trim.jsonl"
  as_user "$program" --free-space "$work/mnt-ext4" --report "$work/state/trim.jsonl" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  sync
  after=$(allocated_mib "$work/ext4.img")
  drive_line=$(grep '"record":"drive"' "$work/state/trim.jsonl")
  echo "$row: status $status, the backing file's allocated MiB $before before the run, $after after; $drive_line"
  [ -z "$(left_in "$work/mnt-ext4")" ] || fail "$row: left on the drive: $(left_in "$work/mnt-ext4")"
  umount "$work/mnt-ext4"
  rm -f "$work/ext4.img"
}
trim_row "trim granted"
[ "$status" = 0 ] || fail "trim granted: status $status: $(cat "$work/err")"
# The 5 MiB of markers are gone from the backing file (and with them the fill).
[ $((after + 4)) -le "$before" ] ||
  fail "trim granted: the backing file holds $after MiB allocated, $before before the run: the trim did not reach the device"
grep -q '"trimmed":true' <<<"$drive_line" || fail "trim granted: the report does not say trimmed: $drive_line"

if [ -n "$window_tools" ]; then
  # The window's Go, granted: the helper's fillers (root's) on the drive at
  # the clean-up box; no box after "done."; nothing left, no residue.
  helper_at_box() {
    held=$(fillers_of "$work/mnt-$type")
    grep -q ' root ' <<<"$held" || fail "window granted, $type: no filler of the helper's at the clean-up box: [$held]"
  }
  for row in "ext4 96M" "xfs 320M" "btrfs 160M"; do
    set -- $row
    type=$1
    image "$type" "$2" || { echo "SKIP window row $type: the image cannot be made"; continue; }
    markers "$type"
    if go_in_window account "$work/mnt-$type" helper_at_box; then
      [ -s "$work/session-account/after-done.log" ] &&
        fail "window granted, $type: a box after done.: $(grep label "$work/session-account/after-done.log")"
      texts=$(announced_texts "$work/session-account/status.log")
      [ "$texts" = "${granted_texts-$texts}" ] || fail "window granted, $type: texts [$texts], on ext4 [$granted_texts]"
      granted_texts=$texts
      echo "window granted, $type: texts [$(tr '\n' ' ' <<<"$texts")]"
    fi
    [ -z "$(left_in "$work/mnt-$type")" ] || fail "window granted, $type: left on the drive: $(left_in "$work/mnt-$type")"
    image_clean "$type" "window granted, $type"
  done

  # Two runs at once on one drive. First the account's Go through the
  # helper, held at its clean-up box with the drive filled, while root's
  # --free-space goes from start to end beside it.
  # beside ROW COMMAND...: while another run is held at its clean-up box with
  # the drive filled, COMMAND (a --free-space run) goes from start to end:
  # status 0, "done.", and the held run's fillers as they were.
  beside() {
    local row=$1 status
    shift
    held=$(fillers_of "$work/mnt-ext4")
    "$@" </dev/null >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" = 0 ] || fail "$row: status $status: $(cat "$work/err")"
    [ "$(tail -n 1 "$work/err")" = "Kestrane Wipe: done." ] || fail "$row: $(cat "$work/err")"
    [ "$(fillers_of "$work/mnt-ext4")" = "$held" ] ||
      fail "$row: the held run's fillers were touched: [$held] before, [$(fillers_of "$work/mnt-ext4")] after"
    echo "$row: status $status while [$held] was held"
  }
  root_beside_helper() {
    grep -q ' root ' <<<"$(fillers_of "$work/mnt-ext4")" ||
      fail "helper, then root: no filler of the helper's at the clean-up box: [$(fillers_of "$work/mnt-ext4")]"
    beside "helper, then root: root's run" \
      env -i PATH=/usr/bin:/bin XDG_STATE_HOME="$work/root-state" "$program" --free-space "$work/mnt-ext4"
  }
  image ext4 96M || { echo "the image cannot be made"; exit 77; }
  go_in_window account "$work/mnt-ext4" root_beside_helper &&
    [ -s "$work/session-account/after-done.log" ] &&
    fail "helper, then root: a box after done.: $(grep label "$work/session-account/after-done.log")"
  [ -z "$(left_in "$work/mnt-ext4")" ] || fail "helper, then root: left on the drive: $(left_in "$work/mnt-ext4")"
  umount "$work/mnt-ext4"

  # Then root's Go in the window, held at its clean-up box, while the
  # account's --free-space goes through the helper from start to end.
  # Status 0 as the account on ext4: the helper's run, not the account's own.
  helper_beside_root() {
    [ -n "$(fillers_of "$work/mnt-ext4")" ] || fail "root, then helper: no filler of root's at the clean-up box"
    beside "root, then helper: the account's run" as_user "$program" --free-space "$work/mnt-ext4"
  }
  image ext4 96M || { echo "the image cannot be made"; exit 77; }
  go_in_window root "$work/mnt-ext4" helper_beside_root
  [ -z "$(left_in "$work/mnt-ext4")" ] || fail "root, then helper: left on the drive: $(left_in "$work/mnt-ext4")"
  umount "$work/mnt-ext4"

  # The directory swapped for a link after the helper's check: held at the
  # clean-up box, the directory the helper opened is moved away and a link
  # to a directory of root's put in its place. The deletions and the names
  # phase that follow stay in the directory the helper opened.
  swap_for_link() {
    held=$(fillers_of "$work/mnt-ext4/work")
    grep -q ' root ' <<<"$held" || fail "swapped: no filler of the helper's at the clean-up box: [$held]"
    as_user sh -c "mv '$work/mnt-ext4/work' '$work/mnt-ext4/work.away' && mv '$work/mnt-ext4/link' '$work/mnt-ext4/work'" ||
      fail "swapped: the account could not swap the directory"
    [ -L "$work/mnt-ext4/work" ] || fail "swapped: no link in the directory's place"
  }
  image ext4 96M || { echo "the image cannot be made"; exit 77; }
  mkdir -m 755 "$work/elsewhere"
  as_user sh -c "mkdir '$work/mnt-ext4/work' && ln -s '$work/elsewhere' '$work/mnt-ext4/link'"
  go_in_window account "$work/mnt-ext4/work" swap_for_link
  [ -z "$(ls -A "$work/elsewhere")" ] || fail "swapped: made where the link leads: $(ls -A "$work/elsewhere")"
  [ -z "$(ls -A "$work/mnt-ext4/work.away")" ] || fail "swapped: left in the directory opened: $(ls -A "$work/mnt-ext4/work.away")"
  echo "swapped: where the link leads [$(ls -A "$work/elsewhere")], the directory opened [$(ls -A "$work/mnt-ext4/work.away")]"
  umount "$work/mnt-ext4"
  rm -f "$work/ext4.img"
fi

# Refused: no rule, and no agent (no terminal).
rm -f "$rule"
rules_read refused
image ext4 96M || { echo "the image cannot be made"; exit 77; }
read -r free avail bsize < <(stat -f -c '%f %a %S' "$work/mnt-ext4")
reserved=$(( ((free - avail) * bsize + 1048575) / 1048576 ))
as_user env KESTRANE_DRIVES="C=$work/c;D=$work/mnt-ext4" "$program" --free-space D: </dev/null >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 1 ] || fail "refused: status $status: $(cat "$work/err")"
grep -qx "Kestrane Wipe: $reserved MiB of D: are kept for the administrator and were not overwritten: files deleted earlier may remain there.*" "$work/err" ||
  fail "refused: the line naming $reserved MiB is missing: $(cat "$work/err")"
left=$(ls -A "$work/mnt-ext4" | grep -v '^lost+found$')
[ -z "$left" ] || fail "refused: left on the drive: $left"
echo "refused: status $status"
umount "$work/mnt-ext4"
rm -f "$work/ext4.img"

# The trim, refused: the fill's blocks stay allocated in the backing file,
# and the report and the line say why the drive was not trimmed.
trim_row "trim refused"
[ "$status" = 1 ] || fail "trim refused: status $status: $(cat "$work/err")"
[ "$after" -gt $((before + 40)) ] ||
  fail "trim refused: the backing file holds $after MiB allocated, $before before: the fill did not reach it, or it was trimmed"
grep -q '"trimmed":false' <<<"$drive_line" && grep -q '"trim_note":"not allowed"' <<<"$drive_line" ||
  fail "trim refused: the report does not say \"not allowed\": $drive_line"
grep -q "only the administrator may" "$work/err" || fail "trim refused: the line does not name the trim: $(cat "$work/err")"

if [ -n "$window_tools" ]; then
  # The window's Go, refused: the account's own fillers at the clean-up box;
  # after "done." the box naming the MiB kept for the administrator; the same
  # texts on the status line as through the helper.
  account_at_box() {
    held=$(fillers_of "$work/mnt-ext4")
    grep -q " $user " <<<"$held" || fail "window refused: no filler of the account's at the clean-up box: [$held]"
  }
  image ext4 96M || { echo "the image cannot be made"; exit 77; }
  read -r free avail bsize < <(stat -f -c '%f %a %S' "$work/mnt-ext4")
  reserved=$(( ((free - avail) * bsize + 1048575) / 1048576 ))
  if go_in_window account "$work/mnt-ext4" account_at_box; then
    grep -qE "['\"]$reserved MiB of C: are kept for the administrator and were not overwritten" \
      "$work/session-account/after-done.log" ||
      fail "window refused: no box naming $reserved MiB after done.: $(grep label "$work/session-account/after-done.log")"
    refused_texts=$(announced_texts "$work/session-account/status.log")
    [ "$refused_texts" = "${granted_texts-$refused_texts}" ] ||
      fail "window: the status line's texts through the helper [$granted_texts] are not those without it [$refused_texts]"
    echo "window refused: the box names $reserved MiB; texts [$(tr '\n' ' ' <<<"$refused_texts")]"
  fi
  [ -z "$(left_in "$work/mnt-ext4")" ] || fail "window refused: left on the drive: $(left_in "$work/mnt-ext4")"
  umount "$work/mnt-ext4"
  rm -f "$work/ext4.img"
fi

[ "$failures" = 0 ] && echo ok && exit 0
exit 1
