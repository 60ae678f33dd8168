#!/usr/bin/env bash
# Runs a command with a fresh, unlocked gnome-keyring Secret Service in the current D-Bus session.
# Used inside dbus-run-session so that tests never touch the user's own keyring.
set -euo pipefail
export XDG_DATA_HOME="${QOR_KEYRING_HOME:-$(mktemp -d)}"
mkdir -p "$XDG_DATA_HOME/keyrings"
eval "$(printf 'qor-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
"$@"
