#!/usr/bin/env bash
# Runs its arguments on a private D-Bus session bus with a Secret Service
# (gnome-keyring) whose login keyring is unlocked by a throw-away test
# password. HOME is a fresh temporary folder, so no real keyring is touched.
# Tests that need the real secret store look for MARLUNE_TEST_KEYRING=1.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

if [[ -z "${MARLUNE_KEYRING_BUS:-}" ]]; then
  exec env MARLUNE_KEYRING_BUS=1 dbus-run-session -- bash "$0" "$@"
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/marlune-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"

# --daemonize returns once the daemon owns its bus name; it ends with the bus.
printf '%s' 'marlune-test-password' |
  gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null

export MARLUNE_TEST_KEYRING=1
"$@"
