#!/bin/sh
# Runs a test program inside a private D-Bus session with a fresh gnome-keyring
# unlocked by a test password. HOME and the XDG folders point at a temporary
# folder, so the user's own keyring is never touched. Exits with 77 (CTest's
# skip) and says why when the session or the keyring cannot start.
set -u
if [ $# -lt 1 ]; then echo "usage: $0 test-program [arguments...]" >&2; exit 2; fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (apt-get install dbus gnome-keyring)"
    exit 77
  fi
done

work=$(mktemp -d) || { echo "skipped: cannot make a temporary folder"; exit 77; }
trap 'rm -rf "$work"' EXIT INT TERM
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

if ! dbus-run-session -- true 2>/dev/null; then
  echo "skipped: dbus-run-session cannot start a session bus"
  exit 77
fi

dbus-run-session -- sh -c '
  # The password must not be empty, or no "login" collection is made.
  printf %s zuli-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  # The daemon takes the Secret Service name a moment after it returns; wait
  # for it (up to 5 s) so that no second, locked keyring gets activated.
  daemon=
  tries=0
  while [ -z "$daemon" ] && [ $tries -lt 50 ]; do
    daemon=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk "/uint32/ { print \$2 }")
    [ -n "$daemon" ] || sleep 0.1
    tries=$((tries + 1))
  done
  if [ -z "$daemon" ]; then
    echo "skipped: gnome-keyring-daemon did not take the Secret Service name"
    exit 77
  fi
  ZULI_TEST_KEYRING=1 "$@"
  status=$?
  # The daemon outlives the session bus: stop the one started here.
  kill "$daemon" 2>/dev/null
  exit $status
' run_with_keyring "$@"
