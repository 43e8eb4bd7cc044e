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
# Usage: free_space_chain_test.sh PROGRAM HELPER POLICY. Needs root; 77
# (skipped) where pkexec is not installed or the machine refuses a step.
# Installs into /usr/lib/kestrane-wipe: run it only under
# flock /tmp/kw-package.lock (its label is package).
set -u
program=$1 helper=$2 policy=$3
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

# The system bus and polkitd, where none runs.
if ! busctl --system status >/dev/null 2>&1; then
  mkdir -p /run/dbus
  bus_pid=$(dbus-daemon --system --fork --print-pid) || { echo "no system bus can be started"; exit 77; }
fi
if ! busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1; then
  /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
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
# wait until polkitd has read the rules directory again.
rules_read() { sleep 1; }

# image TYPE SIZE: an image mounted at $work/mnt-TYPE, its root the account's.
image() {
  local type=$1 size=$2 dir=$work/mnt-$1
  truncate -s "$size" "$work/$type.img"
  case $type in
    ext4) mkfs.ext4 -q -F "$work/$type.img" ;;
    *) "mkfs.$type" -q -f "$work/$type.img" >/dev/null ;;
  esac || return 1
  mkdir -p "$dir"
  mount -o loop,discard "$work/$type.img" "$dir" || return 1
  chown "$user" "$dir"
}

# markers TYPE: 20 files of a marker, written, synced and deleted by the account.
markers() {
  local dir=$work/mnt-$1
  as_user sh -c "for n in \$(seq 20); do yes KWCHAINMARKER | head -c 262144 > '$dir/kwchainsecret-name-\$n.txt'; done; sync; rm -f '$dir'/kwchainsecret-name-*.txt; sync"
}

printf 'polkit.addRule(function(action, subject) {\n  if (action.id == "example.kestrane.wipe.free-space" && subject.user == "%s") return polkit.Result.YES;\n});\n' "$user" >"$rule"
rules_read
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

# Refused: no rule, and no agent (no terminal).
rm -f "$rule"
rules_read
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

[ "$failures" = 0 ] && echo ok && exit 0
exit 1
