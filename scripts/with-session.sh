#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring,
# so code that uses the Secret Service talks to a real one. The keyring lives
# in a throw-away folder, never in the user's own.
set -euo pipefail
if [ "${CORVALEN_IN_SESSION:-}" = 1 ]; then exec "$@"; fi
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
export CORVALEN_KEYRING_HOME="$keyring_home"
dbus-run-session -- bash -c '
  set -e
  eval "$(echo -n corvalen-test | HOME="$CORVALEN_KEYRING_HOME" XDG_DATA_HOME="$CORVALEN_KEYRING_HOME/share" \
          gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL CORVALEN_IN_SESSION=1
  "$@"
' bash "$@"
