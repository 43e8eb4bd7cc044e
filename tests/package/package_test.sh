#!/usr/bin/env bash
# The installation and the Debian package, step by step; run by ctest (see
# CMakeLists.txt beside this file):
#
#   package_test.sh desktop-entry FILE.desktop
#   package_test.sh metainfo FILE.metainfo.xml FILE.desktop VERSION
#   package_test.sh exec-line
#   package_test.sh build SOURCE_DIR BUILD_DIR DEB
#   package_test.sh install-tree BUILD_DIR
#   package_test.sh lintian DEB
#   package_test.sh installed DEB SOURCE_DIR MARKER
#   package_test.sh remove MARKER
#
# "installed" installs the package on this machine with dpkg, runs the
# installed program without a display and removes the package again, also
# when a check fails. MARKER exists while the package is installed by these
# tests; "remove" (the fixture's clean-up) removes a package left behind by
# an interrupted run. A kestrane-wipe package that was installed before is
# never touched: the test is skipped (exit status 77).
set -uo pipefail

kSkip=77
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

need() { # tool, Debian package
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "FAIL: $1 is not installed (Debian package $2); scripts/test installs it" >&2
    exit 1
  fi
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# dpkg refuses to start while another dpkg or apt holds its lock; wait for
# the lock rather than fail because someone else installs something.
dpkg_locked() { # dpkg arguments...
  local output attempt
  for attempt in $(seq 1 120); do
    if output=$(as_root dpkg "$@" 2>&1); then
      printf '%s\n' "$output"
      return 0
    fi
    if ! grep -qi 'lock' <<<"$output"; then
      printf '%s\n' "$output" >&2
      return 1
    fi
    echo "dpkg is locked by another process; waiting (attempt $attempt)" >&2
    sleep 5
  done
  printf '%s\n' "$output" >&2
  return 1
}

package_state() {
  dpkg-query -W -f='${db:Status-Status}' kestrane-wipe 2>/dev/null || true
}

# ---------------------------------------------------------------- desktop entry

desktop_entry() {
  local file=$1
  need desktop-file-validate desktop-file-utils
  local output
  output=$(desktop-file-validate "$file" 2>&1)
  local status=$?
  [ -n "$output" ] && printf '%s\n' "$output"
  [ $status -eq 0 ] || fail "desktop-file-validate reports errors in $file"
  grep -q 'warning:' <<<"$output" && fail "desktop-file-validate warns about $file"
  grep -qx 'Exec=kestrane-wipe %F' "$file" || fail "the Exec line is not 'kestrane-wipe %F'"
  grep -qx 'Icon=kestrane-wipe' "$file" || fail "the icon is not kestrane-wipe"
}

# ---------------------------------------------------------------- metainfo

# appstreamcli accepts the file without an error or a warning, and it names
# the desktop entry, the release and the licences.
metainfo() {
  local file=$1 desktop=$2 version=$3
  need appstreamcli appstream
  local output status
  output=$(appstreamcli validate --no-net --no-color "$file" 2>&1)
  status=$?
  printf '%s\n' "$output"
  [ $status -eq 0 ] || fail "appstreamcli validate fails on $file"
  grep -Eq '^(E|W): ' <<<"$output" && fail "appstreamcli validate reports errors or warnings in $file"
  local id
  id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$file")
  [ "$(basename "$file")" = "$id.metainfo.xml" ] || fail "$file is not named after its id $id"
  grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$file" ||
    fail "$file does not launch $(basename "$desktop")"
  grep -q "<release version=\"$version\"" "$file" || fail "$file has no release $version"
  local tag
  for tag in name summary description categories content_rating project_license metadata_license developer_name; do
    grep -q "<$tag" "$file" || fail "$file has no <$tag>"
  done
}

# ---------------------------------------------------------------- file-manager actions

# The value of key in the group named group of a key file.
group_value() { # file, group, key
  awk -v group="[$2]" -v key="$3" '
    /^\[/ { in_group = ($0 == group); next }
    in_group && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

# Dolphin's service menu and Nemo's action under ROOT (/usr, or a prefix's
# usr): where the file managers look, titled "Add to Kestrane Wipe", running
# kestrane-wipe --add on every selected file; the service menu executable,
# as KF6 wants before it offers one.
check_actions() { # root
  local root=$1
  local menu=$root/share/kio/servicemenus/kestrane-wipe-add.desktop
  local nemo=$root/share/nemo/actions/kestrane-wipe-add.nemo_action
  [ -f "$menu" ] || { fail "no Dolphin service menu $menu"; return; }
  [ -x "$menu" ] || fail "the service menu $menu is not executable"
  [ "$(group_value "$menu" "Desktop Entry" Type)" = Service ] || fail "$menu is not of Type=Service"
  [ "$(group_value "$menu" "Desktop Entry" X-KDE-ServiceTypes)" = KonqPopupMenu/Plugin ] ||
    fail "$menu is no KonqPopupMenu/Plugin (KF5)"
  local action
  action=$(group_value "$menu" "Desktop Entry" Actions)
  action=${action%%;*}
  [ -n "$action" ] || { fail "$menu names no action"; return; }
  [ "$(group_value "$menu" "Desktop Action $action" Name)" = "Add to Kestrane Wipe" ] ||
    fail "the service menu's action is not titled \"Add to Kestrane Wipe\""
  [ "$(group_value "$menu" "Desktop Action $action" Exec)" = "kestrane-wipe --add %F" ] ||
    fail "the service menu's action does not run kestrane-wipe --add %F"
  [ -f "$nemo" ] || { fail "no Nemo action $nemo"; return; }
  [ "$(group_value "$nemo" "Nemo Action" Name)" = "Add to Kestrane Wipe" ] ||
    fail "the Nemo action is not titled \"Add to Kestrane Wipe\""
  [ "$(group_value "$nemo" "Nemo Action" Exec)" = "kestrane-wipe --add %F" ] ||
    fail "the Nemo action does not run kestrane-wipe --add %F"
  [ "$(group_value "$nemo" "Nemo Action" Selection)" = notnone ] || fail "the Nemo action is not for selected files"
  [ "$(group_value "$root/share/applications/kestrane-wipe.desktop" "Desktop Entry" Exec)" = "kestrane-wipe %F" ] ||
    fail "the desktop entry does not run kestrane-wipe %F"
  # GNOME Files, Caja and Thunar, where each loads them; folders too.
  local file
  for file in "$root/share/nautilus-python/extensions/kestrane-wipe.py" \
    "$root/share/caja-python/extensions/kestrane-wipe.py"; do
    [ -f "$file" ] || { fail "no extension $file"; continue; }
    grep -q '"kestrane-wipe", "--add", "--"' "$file" || fail "$file does not hand its files to kestrane-wipe --add"
  done
  local sendto=$root/share/Thunar/sendto/kestrane-wipe-add.desktop
  [ -f "$sendto" ] || fail "no Thunar Send To entry $sendto"
  [ "$(group_value "$sendto" "Desktop Entry" Exec)" = "kestrane-wipe --add %F" ] ||
    fail "the Thunar entry does not run kestrane-wipe --add %F"
  if [ -f "$sendto" ] && command -v desktop-file-validate >/dev/null; then
    local output
    output=$(desktop-file-validate "$sendto" 2>&1) || fail "desktop-file-validate reports errors in $sendto"
    [ -z "$output" ] || { printf '%s\n' "$output"; fail "desktop-file-validate warns about $sendto"; }
  fi
  group_value "$menu" "Desktop Entry" MimeType | grep -q 'inode/directory' ||
    fail "the service menu is not offered for folders"
  [ "$(group_value "$nemo" "Nemo Action" Extensions)" = "any;" ] || fail "the Nemo action is not offered for folders"
}

# ---------------------------------------------------------------- the package

build() {
  local source=$1 build_dir=$2 deb=$3
  need dpkg-shlibdeps dpkg-dev
  need dpkg-buildflags dpkg-dev
  rm -f "$deb"
  # The package's own build (Release, Debian's hardening flags); the test
  # build proper, with warnings as errors, is the one running this test.
  "$source/scripts/package" --no-deps --jobs 2 --build-dir "$build_dir" --out "$build_dir" ||
    fail "scripts/package failed"
  [ -f "$deb" ] || fail "no package $deb"
  # What the program loads at run time, which dpkg-shlibdeps cannot see, and
  # what an ordinary user's free-space wipe starts its helper with.
  dpkg-deb -f "$deb" Depends | grep -qw libxml2 || fail "the package does not depend on libxml2"
  dpkg-deb -f "$deb" Recommends | grep -qw pkexec || fail "the package does not recommend pkexec"
}

# cmake --install into a prefix of its own: the layout and the link.
install_tree() {
  local build_dir=$1
  local prefix
  prefix=$(mktemp -d)
  cmake --install "$build_dir" --prefix "$prefix/usr" >/dev/null || fail "cmake --install failed"
  local p
  for p in lib/kestrane-wipe/kestrane-wipe lib/kestrane-wipe/kestrane-wipe-window lib/kestrane-wipe/tovrin.hlp \
           share/applications/kestrane-wipe.desktop \
           share/icons/hicolor/32x32/apps/kestrane-wipe.png \
           share/icons/hicolor/scalable/apps/kestrane-wipe.svg \
           share/mime/packages/kestrane-wipe-help.xml \
           share/metainfo/example.kestrane.wipe.metainfo.xml \
           share/man/man1/kestrane-wipe.1.gz \
           share/doc/kestrane-wipe/copyright share/doc/kestrane-wipe/changelog.gz; do
    [ -f "$prefix/usr/$p" ] || fail "not installed: $p"
  done
  [ -x "$prefix/usr/lib/kestrane-wipe/kestrane-wipe" ] || fail "the program is not executable"
  [ -x "$prefix/usr/lib/kestrane-wipe/kestrane-wipe-window" ] || fail "the window program is not executable"
  [ -x "$prefix/usr/lib/kestrane-wipe/kestrane-wipe-free-space" ] || fail "the free-space helper is not executable"
  local policy="$prefix/usr/share/polkit-1/actions/example.kestrane.wipe.policy"
  [ -f "$policy" ] || fail "the polkit action is not installed"
  grep -q '<action id="example.kestrane.wipe.free-space">' "$policy" || fail "the polkit action is not named"
  grep -q '<allow_active>auth_admin_keep</allow_active>' "$policy" || fail "an active session does not keep the authorisation"
  grep -q '/usr/lib/kestrane-wipe/kestrane-wipe-free-space</annotate>' "$policy" || fail "the action names no program"
  [ "$(readlink "$prefix/usr/bin/kestrane-wipe")" = "../lib/kestrane-wipe/kestrane-wipe" ] ||
    fail "bin/kestrane-wipe is not the link ../lib/kestrane-wipe/kestrane-wipe"
  [ "$(readlink -f "$prefix/usr/bin/kestrane-wipe")" = "$(readlink -f "$prefix/usr/lib/kestrane-wipe/kestrane-wipe")" ] ||
    fail "bin/kestrane-wipe does not lead to the program"
  check_actions "$prefix/usr"
  gzip -t "$prefix/usr/share/man/man1/kestrane-wipe.1.gz" || fail "the manual page is not gzip"
  local hint
  hint=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/usr/share/man/man1/kestrane-wipe.1.gz" 2>&1 >/dev/null)
  [ -z "$hint" ] || fail "man warns about the manual page: $hint"
  rm -rf "$prefix"
}

lintian_check() {
  local deb=$1
  need lintian lintian
  [ -f "$deb" ] || { fail "no package $deb"; return; }
  local output status
  output=$(lintian --tag-display-limit 0 --display-info --display-experimental --pedantic "$deb" 2>&1)
  status=$?
  printf '%s\n' "$output"
  [ $status -eq 0 ] || fail "lintian exits with status $status"
  grep -q '^E: ' <<<"$output" && fail "lintian reports errors"
}

# ---------------------------------------------------------------- installed

remove_package() { # marker
  local marker=$1
  [ -e "$marker" ] || return 0
  local state
  state=$(package_state)
  if [ -n "$state" ] && [ "$state" != "not-installed" ]; then
    echo "== dpkg -r kestrane-wipe"
    dpkg_locked -r kestrane-wipe || return 1
  fi
  rm -f "$marker"
  state=$(package_state)
  if [ -n "$state" ] && [ "$state" != "not-installed" ]; then
    echo "FAIL: kestrane-wipe is still $state" >&2
    return 1
  fi
  return 0
}

# Every byte of the file lies in 1..240.
all_filler() {
  od -An -v -tu1 "$1" | awk '{ for (i = 1; i <= NF; ++i) if ($i < 1 || $i > 240) bad++ } END { exit bad ? 1 : 0 }'
}

# Checks that file was overwritten in place: the same inode, a whole number of
# 32768-byte blocks (as many as the old size needs, at least one), every
# byte from the filler range.
expect_wiped() { # file, inode before, size before
  local file=$1 inode=$2 size=$3
  [ -f "$file" ] || { fail "$file is gone"; return; }
  local blocks=$(((size + 32767) / 32768))
  [ $blocks -ge 1 ] || blocks=1
  [ "$(stat -c %i "$file")" = "$inode" ] || fail "$file has a new inode: not overwritten in place"
  local now
  now=$(stat -c %s "$file")
  [ "$now" -eq $((blocks * 32768)) ] || fail "$file is $now bytes long, not $((blocks * 32768))"
  [ $((now % 32768)) -eq 0 ] || fail "$file is not a whole number of blocks"
  all_filler "$file" || fail "not every byte of $file lies in 1..240"
}

# Runs a command as a desktop without a display would: no DISPLAY,
# WAYLAND_DISPLAY or QT_QPA_PLATFORM, drive C mapped onto a directory, only
# the system's program directories on the PATH, input on standard input.
# Sets run_status, run_out, run_err.
run_without_display() { # drive C root, input, command...
  local root=$1 input=$2
  shift 2
  local out err
  out=$(mktemp)
  err=$(mktemp)
  printf '%s' "$input" |
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KESTRANE_DRIVES="C=$root" PATH=/usr/bin:/bin \
      "$@" >"$out" 2>"$err"
  run_status=$?
  run_out=$(cat "$out")
  run_err=$(cat "$err"; echo x)
  run_err=${run_err%x}
  rm -f "$out" "$err"
}

# The value of key in the [Desktop Entry] group.
desktop_value() { # file, key
  awk -v key="$2" '
    /^\[/ { group = $0; next }
    group == "[Desktop Entry]" && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

# Splits a desktop entry's Exec value into the words of a command, as a
# launcher does: the string escapes of the key file first, then blanks
# between words, double quotes around a word (inside them a backslash quotes
# " ` $ and \), %f %F %u %U replaced by the file as one word, %% by %, the
# other field codes dropped. Sets exec_argv.
split_exec() { # value, file
  local value=$1 file=$2 unescaped="" i c
  for ((i = 0; i < ${#value}; ++i)); do
    c=${value:i:1}
    if [ "$c" = '\' ] && [ $((i + 1)) -lt ${#value} ]; then
      ((++i))
      case ${value:i:1} in
        s) c=' ' ;; n) c=$'\n' ;; t) c=$'\t' ;; r) c=$'\r' ;; '\') c='\' ;; *) c="\\${value:i:1}" ;;
      esac
    fi
    unescaped+=$c
  done
  exec_argv=()
  local word="" have=0 quoted=0
  for ((i = 0; i < ${#unescaped}; ++i)); do
    c=${unescaped:i:1}
    if [ $quoted -eq 1 ]; then
      if [ "$c" = '"' ]; then
        quoted=0
      elif [ "$c" = '\' ] && [[ ${unescaped:i+1:1} == [\"\`\$\\] ]]; then
        ((++i))
        word+=${unescaped:i:1}
      else
        word+=$c
      fi
    elif [ "$c" = '"' ]; then
      quoted=1
      have=1
    elif [ "$c" = ' ' ] || [ "$c" = $'\t' ]; then
      [ $have -eq 1 ] && exec_argv+=("$word")
      word=""
      have=0
    elif [ "$c" = '%' ]; then
      ((++i))
      case ${unescaped:i:1} in
        f | F | u | U) word+=$file; have=1 ;;
        %) word+=%; have=1 ;;
        *) ;;
      esac
    else
      word+=$c
      have=1
    fi
  done
  [ $have -eq 1 ] && exec_argv+=("$word")
  [ $quoted -eq 0 ] || fail "unbalanced quotes in the Exec line: $value"
}

# The launcher's reading of Exec lines, on lines that quote and escape.
exec_line() {
  local file="/tmp/a b/c\"d.txt"
  expect_words() { # value, words...
    local value=$1
    shift
    split_exec "$value" "$file"
    local expected
    expected=$(printf '<%s>' "$@")
    local got
    got=$(printf '<%s>' "${exec_argv[@]}")
    [ "$got" = "$expected" ] || fail "Exec=$value gives $got, not $expected"
  }
  expect_words 'kestrane-wipe %f' kestrane-wipe "$file"
  expect_words 'kestrane-wipe  %f ' kestrane-wipe "$file"
  expect_words 'kestrane-wipe' kestrane-wipe
  expect_words '"/opt/my apps/kestrane-wipe" %f' "/opt/my apps/kestrane-wipe" "$file"
  expect_words 'sh -c "echo \\\\$HOME \\"x\\"" %F' sh -c 'echo \$HOME "x"' "$file"
  expect_words 'a\sb %% --file=%u %i %c' a b % "--file=$file"
  expect_words 'a ""' a ''
}

installed() {
  local deb=$1 source=$2 marker=$3
  need dpkg dpkg
  [ -f "$deb" ] || { fail "no package $deb"; return; }
  local state
  state=$(package_state)
  if [ ! -e "$marker" ] && [ -n "$state" ] && [ "$state" != "not-installed" ]; then
    echo "SKIP: a kestrane-wipe package ($state, version $(dpkg-query -W -f='${Version}' kestrane-wipe)) was on this machine before the test; it is left alone"
    exit $kSkip
  fi

  local tmp
  tmp=$(mktemp -d)
  # Whatever happens from here on, the package goes again.
  cleanup_marker=$marker
  cleanup_dir=$tmp
  trap finish EXIT
  : >"$marker"
  echo "== dpkg -i $deb"
  dpkg_locked -i "$deb" || { fail "dpkg -i failed"; return; }
  [ "$(package_state)" = "installed" ] || { fail "the package is not installed after dpkg -i"; return; }

  # The layout.
  local program=/usr/lib/kestrane-wipe/kestrane-wipe
  [ -L /usr/bin/kestrane-wipe ] || fail "/usr/bin/kestrane-wipe is not a symbolic link"
  [ "$(readlink /usr/bin/kestrane-wipe)" = "../lib/kestrane-wipe/kestrane-wipe" ] ||
    fail "/usr/bin/kestrane-wipe does not point to ../lib/kestrane-wipe/kestrane-wipe"
  local real
  real=$(readlink -f /usr/bin/kestrane-wipe)
  [ "$real" = "$program" ] || fail "/usr/bin/kestrane-wipe leads to $real"
  [ -x "$program" ] || fail "$program is not executable"
  [ -f "$(dirname "$real")/tovrin.hlp" ] || fail "the help file is not beside the program"
  cmp -s "$(dirname "$real")/tovrin.hlp" "$source/data/tovrin.hlp" || fail "the installed help file differs from data/tovrin.hlp"
  readelf -d "$program" | grep -Eq 'RPATH|RUNPATH' && fail "the program carries an RPATH"
  readelf -S "$program" | grep -q '\.symtab' && fail "the program is not stripped"
  check_actions /usr
  [ -f /usr/share/man/man1/kestrane-wipe.1.gz ] || fail "no manual page"
  [ "$(man -w kestrane-wipe 2>/dev/null)" = /usr/share/man/man1/kestrane-wipe.1.gz ] ||
    fail "man does not find the installed manual page"
  # Software centres find the program through its metainfo.
  local installed_metainfo=/usr/share/metainfo/example.kestrane.wipe.metainfo.xml
  [ -f "$installed_metainfo" ] || fail "no $installed_metainfo"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$installed_metainfo" >/dev/null 2>&1 || fail "appstreamcli rejects the installed metainfo"
  fi
  # The MIME database, rebuilt by shared-mime-info's trigger, knows the help
  # file as an HTML page, above the "*.hlp" of WinHelp.
  if command -v update-mime-database >/dev/null; then
    grep -q '^100:text/html:tovrin.hlp$' /usr/share/mime/globs2 ||
      fail "/usr/share/mime/globs2 does not make tovrin.hlp text/html"
  fi

  local c=$tmp/c
  mkdir -p "$c/sub"

  # The installed program, named on the command line, confirmed with "ok".
  local file=$c/secret.txt
  head -c 40000 /dev/zero >"$file"
  local inode size
  inode=$(stat -c %i "$file")
  size=$(stat -c %s "$file")
  echo "== /usr/bin/kestrane-wipe $file"
  run_without_display "$c" $'ok\n' /usr/bin/kestrane-wipe "$file"
  [ "$run_status" -eq 0 ] || fail "the program exits with status $run_status"
  [ "$run_err" = "Confirm: Vorlent secret.txt [OK/Cancel] " ] || fail "unexpected standard error: '$run_err'"
  [ -z "$run_out" ] || fail "unexpected standard output: '$run_out'"
  expect_wiped "$file" "$inode" "$size"

  # Cancel leaves the file alone.
  local kept=$c/kept.txt
  head -c 5000 /dev/zero >"$kept"
  run_without_display "$c" $'no\n' /usr/bin/kestrane-wipe "$kept"
  [ "$run_status" -eq 1 ] || fail "Cancel: the program exits with status $run_status, not 1"
  [ "$run_err" = "Confirm: Vorlent kept.txt [OK/Cancel] " ] || fail "Cancel: unexpected standard error: '$run_err'"
  cmp -s "$kept" <(head -c 5000 /dev/zero) || fail "Cancel changed the file"

  # The desktop entry's command, as "Open With" runs it on a file.
  local entry=/usr/share/applications/kestrane-wipe.desktop
  [ -f "$entry" ] || { fail "no desktop entry $entry"; return; }
  local exec_line
  exec_line=$(desktop_value "$entry" Exec)
  [ -n "$exec_line" ] || { fail "the desktop entry has no Exec line"; return; }
  local opened="$c/sub/old notes.txt"
  head -c 70000 /dev/zero >"$opened"
  inode=$(stat -c %i "$opened")
  size=$(stat -c %s "$opened")
  split_exec "$exec_line" "$opened"
  [ "${#exec_argv[@]}" -ge 2 ] || { fail "the Exec line '$exec_line' does not take the file"; return; }
  [ "$(PATH=/usr/bin:/bin command -v "${exec_argv[0]}")" = /usr/bin/kestrane-wipe ] ||
    fail "the Exec line's program ${exec_argv[0]} is not /usr/bin/kestrane-wipe"
  echo "== Exec=$exec_line:" "${exec_argv[@]}"
  run_without_display "$c" $'ok\n' "${exec_argv[@]}"
  [ "$run_status" -eq 0 ] || fail "Exec: the program exits with status $run_status"
  [ "$run_err" = "Confirm: Vorlent old notes.txt [OK/Cancel] " ] || fail "Exec: unexpected standard error: '$run_err'"
  expect_wiped "$opened" "$inode" "$size"
}

# The verdict. For "installed" (its EXIT trap as well) the package and the
# temporary files go first, also after a failed check.
cleanup_marker=""
cleanup_dir=""
finish() {
  trap - EXIT
  if [ -n "$cleanup_marker" ]; then
    remove_package "$cleanup_marker" || fail "cannot remove the package"
  fi
  [ -n "$cleanup_dir" ] && rm -rf "$cleanup_dir"
  if [ $failures -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  exit 0
}

command=${1:-}
shift || true
case $command in
  desktop-entry) desktop_entry "$@" ;;
  metainfo) metainfo "$@" ;;
  exec-line) exec_line ;;
  build) build "$@" ;;
  install-tree) install_tree "$@" ;;
  lintian) lintian_check "$@" ;;
  installed) installed "$@" ;;
  remove) remove_package "$@" || fail "cannot remove the package" ;;
  *) echo "usage: $0 desktop-entry|metainfo|exec-line|build|install-tree|lintian|installed|remove ARGS..." >&2; exit 2 ;;
esac
finish
