#!/usr/bin/env bash
# The command-line wipe of several files without a display, watched through
# its system calls: the built program runs under strace with a drive C of its
# own on the disk and answers read from a FIFO, one "y" per question, each
# written only once its question is on standard error. While a question
# waits, its file and the files named after it are as they were.
# check_wipe_trace.py then reads, per file: opened once for writing before
# its question (never truncated or created), its first write after the
# answer was read, nine passes from offset 0 each synced before the next,
# the last before the close; files begun in argument order; a file named
# twice overwritten again only after its first overwrite closed it; the
# read-only file never written; nothing else in the drive written. Several
# files may be under way at once: only each file's own order and the order
# they begin in are asserted.
#
#   command_line_trace_test.sh PROGRAM CHECKER
set -uo pipefail
program=$(realpath "$1")
checker=$(realpath "$2")
kSkip=77
for tool in strace /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"; exit $kSkip; }
done
base=""
for dir in /var/tmp /tmp; do
  if [ -d "$dir" ] && [ "$(stat -f -c %T "$dir")" != tmpfs ]; then base=$dir; break; fi
done
[ -n "$base" ] || { echo "SKIP: neither /var/tmp nor /tmp is on a disk"; exit $kSkip; }
work=$(mktemp -d "$base/kw-cltrace-XXXXXX")
tracer=""
cleanup() {
  # Only what this test started, by pid.
  { exec 5>&-; } 2>/dev/null
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
give_up() {
  fail "$*"
  echo "== standard error:" >&2
  tail -n 20 "$work/stderr.log" >&2
  exit 1
}

readonly kBlock=32768
c=$work/c
mkdir -p "$c" "$work/before" "$work/state"
# Zeros, never a filler byte (1 to 240), so that a byte left unwritten shows.
for item in empty.bin=0 one.bin=1 four.bin=4096 twice.bin=40960 big.bin=229377 locked.bin=4096; do
  head -c "${item#*=}" /dev/zero >"$c/${item%%=*}"
done
chmod 444 "$c/locked.bin"
printf 'left alone\n' >"$c/beside.txt"
cp -p "$c"/* "$work/before/"
for f in "$c"/*; do stat -c %i "$f" >"$work/before/$(basename "$f").inode"; done

# In argument order; nothere.bin names no file, locked.bin is read-only (it
# cannot be opened, also for root, and is asked about all the same).
arguments=(twice.bin empty.bin nothere.bin big.bin locked.bin one.bin twice.bin four.bin)
asked=(twice.bin empty.bin big.bin locked.bin one.bin twice.bin four.bin)
files=(twice.bin empty.bin big.bin locked.bin one.bin twice.bin four.bin)

seccomp=()
strace -f --seccomp-bpf -o /dev/null true 2>/dev/null && seccomp=(--seccomp-bpf)
traced="openat,open,read,pwrite64,write,fdatasync,fsync,close,ftruncate,truncate,unlink,unlinkat,rename,renameat,renameat2"
mkfifo "$work/answers"
# In the sanitizer build the leak check cannot work under strace (ptrace).
(
  cd "$c" &&
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM &&
    export KESTRANE_DRIVES="C=$c" XDG_STATE_HOME="$work/state" HOME="$work" &&
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" &&
    exec strace -f -y -qq -s 120 "${seccomp[@]}" -e trace="$traced" -o "$work/trace" \
      "$program" "${arguments[@]}" <"$work/answers" 2>"$work/stderr.log" >"$work/stdout.log"
) &
tracer=$!
# Opened for reading and writing, so that the open does not wait for the
# program's end of the FIFO (nor hang when the program never starts).
exec 5<>"$work/answers"

questions() { grep -o 'Confirm: Vorlent [^ ]* \[OK/Cancel\] ' "$work/stderr.log" 2>/dev/null | wc -l; }
for ((k = 0; k < ${#asked[@]}; ++k)); do
  for _ in $(seq 600); do
    [ "$(questions)" -gt "$k" ] && break
    kill -0 "$tracer" 2>/dev/null || break
    sleep 0.1
  done
  [ "$(questions)" -gt "$k" ] || give_up "no question about ${asked[k]}"
  got=$(grep -o 'Confirm: Vorlent [^ ]* \[OK/Cancel\] ' "$work/stderr.log" | sed -n "$((k + 1))p")
  [ "$got" = "Confirm: Vorlent ${asked[k]} [OK/Cancel] " ] || fail "question $((k + 1)) reads [$got]"
  # Asked about: this file and those named after it are untouched until the
  # answer (a file named twice is untouched only at its first question).
  for ((j = k; j < ${#asked[@]}; ++j)); do
    name=${asked[j]}
    earlier=0
    for ((i = 0; i < k; ++i)); do [ "${asked[i]}" = "$name" ] && earlier=1; done
    [ $earlier -eq 1 ] && continue
    cmp -s "$c/$name" "$work/before/$name" || fail "$name was written before its question $((k + 1)) was answered"
  done
  echo y >&5
done
exec 5>&-
wait "$tracer"
status=$?
tracer=""
# Not every argument named a file that could be wiped.
[ $status -eq 1 ] || fail "the program ended with status $status, not 1"
grep -q 'Kestrane Wipe: nothere.bin not found$' "$work/stderr.log" || fail "nothere.bin was not reported as not found"
grep -q 'Kestrane Wipe: Cannot access C:\\locked.bin' "$work/stderr.log" || fail "locked.bin was not reported as not accessible"

sizes=()
for name in "${files[@]}"; do sizes+=("$name=$(stat -c %s "$work/before/$name")"); done
"$checker" "$work/trace" "$c" --passes 9 --order first-to-last --asked --picks "${files[@]}" --refused locked.bin \
  --sizes "${sizes[@]}" >"$work/check.log" 2>&1 || fail "the trace shows faults:
$(grep '^FAIL' "$work/check.log" | head -n 20)"
grep -v '^FAIL' "$work/check.log" | tail -n 1

for name in empty.bin one.bin four.bin twice.bin big.bin; do
  size=$(stat -c %s "$work/before/$name")
  blocks=$(((size + kBlock - 1) / kBlock))
  [ $blocks -lt 1 ] && blocks=1
  [ "$(stat -c %s "$c/$name")" -eq $((blocks * kBlock)) ] || fail "$name holds $(stat -c %s "$c/$name") bytes"
  [ "$(stat -c %i "$c/$name")" = "$(cat "$work/before/$name.inode")" ] || fail "$name is another file now"
  /usr/bin/python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(0 if min(d) >= 1 and max(d) <= 240 else 1)' \
    "$c/$name" || fail "$name does not hold filler only"
done
for name in locked.bin beside.txt; do
  cmp -s "$c/$name" "$work/before/$name" || fail "$name was changed"
done
[ "$(stat -c %a "$c/locked.bin")" = 444 ] || fail "locked.bin's mode changed"
[ "$(cd "$c" && ls -A | tr '\n' ' ')" = "beside.txt big.bin empty.bin four.bin locked.bin one.bin twice.bin " ] ||
  fail "the drive holds $(cd "$c" && ls -A | tr '\n' ' ')"
[ "$failures" -eq 0 ] && echo "PASS" || exit 1
