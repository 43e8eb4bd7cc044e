# A desktop session of a test's own, for the shell tests of the real window:
# a private X server (Xvfb), a private session bus and, through it, the
# accessibility bus of at-spi2-core with accessibility turned on as a screen
# reader turns it on. Sourced by a test script, which keeps its own clean-up:
#
#   source "$(dirname "$(realpath "$0")")/../common/xvfb_session.sh"
#   kw_session_require_tools
#   work=$(mktemp -d); pids=()
#   trap 'kw_session_stop_started; rm -rf "$work"' EXIT
#   kw_session_start "$work" give_up   # give_up MESSAGE ends the test
#
# fail and give_up below are a test's failure handling (a script may define
# its own instead): fail counts one on failures and goes on; give_up also
# shows the end of every log in $work and ends the test.
#
# Every process started here is put on the array pids, which the test's
# clean-up ends by pid (kw_session_stop_started).

# Exit status of a test that is skipped (ctest's SKIP_RETURN_CODE).
kSkip=77

# Skips the test (status 77) unless the session's programs are installed.
kw_session_require_tools() {
  local tool
  for tool in Xvfb dbus-daemon gdbus xdotool /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"; exit $kSkip; }
  done
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
give_up() {
  fail "$*"
  local log
  for log in "$work"/*.log; do echo "== $log"; tail -n 30 "$log"; done >&2
  exit 1
}

# Waits until file has content, while the process pid that writes it lives.
wait_for_file() { # file, pid of its writer
  local _
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Ends what the test started (the array pids), by pid, the last started first.
kw_session_stop_started() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
    kill "${pids[i]}" 2>/dev/null
  done
  wait 2>/dev/null
}

# Starts the session in the directory work: a home, a runtime directory, the
# X server and the buses; exports what a program of the session reads. On
# failure runs the command fail with a message (it must not return).
kw_session_start() { # work, fail
  local work=$1 fail=$2
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config
  unset WAYLAND_DISPLAY QT_SCALE_FACTOR AT_SPI_BUS_ADDRESS QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_ACCESSIBILITY

  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for_file "$work/display" "${pids[-1]}" || "$fail" "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"

  # A session bus of this test's own, with its own configuration and address.
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" 2>"$work/dbus.log" &
  pids+=($!)
  wait_for_file "$work/bus" "${pids[-1]}" || "$fail" "the session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

  # The accessibility bus, started by the session bus when it is first asked
  # for (its launcher and buses end with the session bus), with accessibility
  # turned on as a screen reader turns it on.
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
    >/dev/null || "$fail" "no accessibility bus"
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status ScreenReaderEnabled '<true>' >/dev/null ||
    "$fail" "cannot turn accessibility on"
}

# Ends the program by its File menu's Exit, as a user does: false when the
# process pid is still there after ten seconds. The caller waits for it.
kw_session_exit_by_menu() { # main window, pid
  local _
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers alt+f
  sleep 0.3
  xdotool key --clearmodifiers x
  for _ in $(seq 100); do
    kill -0 "$2" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
