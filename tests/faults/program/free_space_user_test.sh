#!/bin/bash
# kestrane-wipe --free-space as an ordinary account the test makes, on an
# ext4 image whose root that account owns: the fill stops short of the
# blocks ext4 keeps for the administrator, so after "done." one line names
# how many MiB were not overwritten (and that the trim was not allowed), and
# the status is 1; nothing of the run is left on the drive. As root the same
# run reaches everything: status 0 and nothing after "done.". On a tmpfs,
# which keeps nothing back, the account's run says nothing new either.
#
# Usage: free_space_user_test.sh PROGRAM. Needs root (mount, useradd); 77
# (skipped) where the machine refuses them.
set -u
program=$1
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }

work=$(mktemp -d /tmp/kw-fs-user-XXXXXX)
user=kwfs$$
made_user=
cleanup() {
  umount "$work/mnt" 2>/dev/null
  umount "$work/tmp" 2>/dev/null
  [ -n "$made_user" ] && userdel "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
useradd -M -d /nonexistent -s /usr/sbin/nologin "$user" || { echo "useradd refused"; exit 77; }
made_user=1
mkdir "$work/mnt" "$work/tmp" "$work/c" "$work/state"
chown "$user" "$work/state"
truncate -s 96M "$work/fs.img"
mkfs.ext4 -q -F "$work/fs.img" || exit 77
mount -o loop "$work/fs.img" "$work/mnt" || { echo "loop mount refused"; exit 77; }
chown "$user" "$work/mnt"
mount -t tmpfs -o size=8m tmpfs "$work/tmp" || exit 77
chown "$user" "$work/tmp"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The MiB (rounded up) that statfs keeps from an ordinary user.
read -r free avail bsize < <(stat -f -c '%f %a %S' "$work/mnt")
reserved=$(( ((free - avail) * bsize + 1048575) / 1048576 ))
[ "$reserved" -gt 0 ] || fail "the image keeps no blocks for the administrator"

# run AS DRIVE: the program's status; its error stream in $work/err.
run() {
  local as=$1 drive=$2
  local env=(env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_STATE_HOME="$work/state"
             KESTRANE_DRIVES="C=$work/c;D=$work/mnt;T=$work/tmp")
  if [ "$as" = root ]; then
    "${env[@]}" "$program" --free-space "$drive" 2>"$work/err" </dev/null
  else
    runuser -u "$user" -- "${env[@]}" "$program" --free-space "$drive" 2>"$work/err" </dev/null
  fi
}
left() { ls -A "$1" | grep -v '^lost+found$'; }

head_lines="Kestrane Wipe: Wiping unused space...
Kestrane Wipe: Cleanup temp file
Kestrane Wipe: done."

# As the account: the line after done., status 1.
run user D:; status=$?
[ "$status" = 1 ] || fail "as the account: status $status, not 1"
[ "$(head -n 3 "$work/err")" = "$head_lines" ] || fail "as the account: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" = 4 ] || fail "as the account: not one line after done.: $(cat "$work/err")"
last=$(tail -n 1 "$work/err")
case "$last" in
  "Kestrane Wipe: $reserved MiB of D: are kept for the administrator and were not overwritten: files deleted earlier may remain there."*) ;;
  *) fail "as the account, the line: $last (expected $reserved MiB)" ;;
esac
case "$last" in *"not told which blocks are free"*) ;; *) fail "the trim not allowed is not named: $last" ;; esac
case "$last" in *"--free-space D:"*) ;; *) fail "how to reach them is not said: $last" ;; esac
[ -z "$(left "$work/mnt")" ] || fail "as the account, left on the drive: $(left "$work/mnt")"

# The same drive named as a directory: named so in the line.
run user "$work/mnt/."; status=$?
[ "$status" = 1 ] || fail "as the account by directory: status $status"
case "$(tail -n 1 "$work/err")" in
  "Kestrane Wipe: $reserved MiB of D: are kept"*) ;;
  *) fail "by directory: $(tail -n 1 "$work/err")" ;;
esac

# As root: everything reached, nothing new.
run root D:; status=$?
[ "$status" = 0 ] || fail "as root: status $status: $(cat "$work/err")"
[ "$(cat "$work/err")" = "$head_lines" ] || fail "as root: $(cat "$work/err")"
[ -z "$(left "$work/mnt")" ] || fail "as root, left on the drive: $(left "$work/mnt")"

# A tmpfs keeps nothing back: nothing new for the account either.
run user T:; status=$?
[ "$status" = 0 ] || fail "tmpfs as the account: status $status: $(cat "$work/err")"
[ "$(cat "$work/err")" = "$head_lines" ] || fail "tmpfs as the account: $(cat "$work/err")"
[ -z "$(left "$work/tmp")" ] || fail "tmpfs, left: $(left "$work/tmp")"

[ "$failures" = 0 ] && echo "ok" && exit 0
exit 1
