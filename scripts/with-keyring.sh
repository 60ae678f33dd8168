#!/usr/bin/env bash
# Runs a command with a fresh, unlocked gnome-keyring Secret Service in the current D-Bus session.
# Used inside dbus-run-session so that tests never touch the user's own keyring.
set -euo pipefail
keyring_home="${QOR_KEYRING_HOME:-$(mktemp -d)}"
mkdir -p "$keyring_home/keyrings"
# Only the daemon keeps its keyrings under the throw-away folder; the command keeps its own environment.
eval "$(printf 'qor-test' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL 2>/dev/null || true
"$@"
