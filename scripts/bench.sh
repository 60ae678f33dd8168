#!/usr/bin/env bash
# Builds and runs every benchmark, printing their figures. Runs with a throw-away home and keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
bash scripts/build.sh
export QOR_VENV="$PWD/.venv" QT_QPA_PLATFORM=offscreen
home=$(mktemp -d)
for b in build/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" dbus-run-session -- bash scripts/with-keyring.sh "$b"
done
if [ -d bench/worker ]; then
  for b in bench/worker/bench_*.py; do
    [ -f "$b" ] || continue
    echo "== $(basename "$b")"
    .venv/bin/python "$b"
  done
fi
