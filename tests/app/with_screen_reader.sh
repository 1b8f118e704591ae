#!/bin/sh
# with_screen_reader.sh PROGRAM [ARG...]: runs PROGRAM beside a real screen reader, as a blind
# user's desktop has it: inside with_accessibility_bus.sh (Xvfb, a session bus, the accessibility
# bus), a window manager, speech-dispatcher speaking through espeak-ng into ALSA's null device,
# and Orca. Everything lives in a folder of its own: HOME and the XDG folders (so nothing of the
# user's desktop is read or changed), speech-dispatcher's log and Orca's debug file. PROGRAM
# finds the folder in SAFEURL_SCREEN_READER_DIR; speech-dispatcher's log there records every
# message it is handed as it comes (speechd-log/speech-dispatcher.log, LogLevel 5), while Orca's
# debug file is whole only once Orca has exited, when this script prints its "SPEECH OUTPUT"
# lines. PROGRAM's exit status is the script's; everything started is stopped.
#
# Orca is started plainly, never with --replace, which would end every other Orca of the user.
# Where the kernel allows it the whole session runs in a PID namespace of its own, so another
# Orca of the same user (another test run, a desktop) is neither seen nor touched, and nothing
# outlives the run; elsewhere, a running Orca of the user makes the run fail with that reason.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# Stops the process `$1` with SIGTERM, and with SIGKILL if it has not gone within `$2` seconds.
stop() {
  kill "$1" 2>/dev/null || return 0
  i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt $(($2 * 10)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

case "${1-}" in
--session)
  # On the X server and the buses.
  shift
  dir=$SAFEURL_SCREEN_READER_DIR
  status=0
  # The window manager, once it runs: openbox now and then fails to take a display that has just
  # come up, and is started again then. It runs once it tells the desktops.
  wm=
  i=0
  while [ $i -lt 20 ]; do
    if [ -z "$wm" ] || ! kill -0 "$wm" 2>/dev/null; then
      openbox --sm-disable >>"$dir/openbox.log" 2>&1 &
      wm=$!
    fi
    xdotool get_num_desktops >/dev/null 2>&1 && break
    sleep 0.5
    i=$((i + 1))
  done
  if ! xdotool get_num_desktops >/dev/null 2>&1; then
    echo "with_screen_reader.sh: the window manager did not start:" >&2
    cat "$dir/openbox.log" >&2
    status=1
  fi
  [ $status -ne 0 ] || speech-dispatcher --spawn --timeout 0 >"$dir/speechd.out" 2>&1 ||
    { echo "with_screen_reader.sh: speech-dispatcher did not start" >&2; status=1; }
  if [ $status -eq 0 ] && pgrep -u "$(id -u)" -x orca >/dev/null; then
    echo "with_screen_reader.sh: another Orca of this user is running; not touching it" >&2
    status=1
  fi
  orca=
  if [ $status -eq 0 ]; then
    orca --debug-file="$dir/orca.debug" >"$dir/orca.out" 2>&1 &
    orca=$!
    "$@" || status=$?
  fi
  # Orca first, so that its debug file is written out whole.
  [ -z "$orca" ] || stop "$orca" 10
  for pidfile in "$XDG_RUNTIME_DIR"/speech-dispatcher/pid/*.pid; do
    [ -f "$pidfile" ] && stop "$(cat "$pidfile")" 5
  done
  stop "$wm" 5
  exit $status
  ;;
--namespace)
  # In the PID namespace (or without one), before the X server and the buses.
  shift
  status=0
  "$here/with_accessibility_bus.sh" "$0" --session "$@" || status=$?
  # xvfb-run signals its Xvfb on the way out without waiting for it. In a namespace of its own,
  # where this shell is the first process, everything still there is killed as this shell ends,
  # and an Xvfb killed so leaves its lock and socket files in /tmp for good (the pid in the lock is
  # the namespace's, taken for another process's outside). So this shell ends after Xvfb.
  if [ $$ -eq 1 ]; then
    i=0
    while pgrep -x Xvfb >/dev/null && [ $i -lt 50 ]; do
      sleep 0.1
      i=$((i + 1))
    done
  fi
  exit $status
  ;;
esac

dir=$(mktemp -d "${TMPDIR:-/tmp}/safeurl-screen-reader.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/config/speech-dispatcher" "$dir/data" "$dir/cache" "$dir/state" \
  "$dir/speechd-log"
mkdir -m 700 "$dir/runtime"
export SAFEURL_SCREEN_READER_DIR="$dir" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
  XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
  XDG_STATE_HOME="$dir/state" LANG=C.UTF-8 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset LANGUAGE LC_ALL DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS SPEECHD_ADDRESS
# With no sound device speech-dispatcher refuses to start unless told to speak into ALSA's null
# device.
cat >"$dir/config/speech-dispatcher/speechd.conf" <<EOF
LogLevel 5
LogDir "$dir/speechd-log"
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
EOF

status=0
if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  unshare --pid --fork --mount-proc --kill-child "$0" --namespace "$@" || status=$?
else
  "$0" --namespace "$@" || status=$?
fi
echo "--- what Orca said (its debug file's SPEECH OUTPUT lines)"
grep -a 'SPEECH OUTPUT' "$dir/orca.debug" 2>/dev/null || echo "(nothing)"
exit $status
