#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suite (CTest) and the worker suite (pytest).
# The C++ suite runs inside its own D-Bus session with a real gnome-keyring Secret Service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
bash scripts/build.sh

export QOR_VENV="$PWD/.venv"
export QT_QPA_PLATFORM=offscreen
status=0

echo "== C++ tests"
dbus-run-session -- bash scripts/with-keyring.sh \
  ctest --test-dir build --output-on-failure -j2 --timeout 600 || status=1

if [ -d tests/worker ] && ls tests/worker/test_*.py >/dev/null 2>&1; then
  echo "== worker tests"
  .venv/bin/python -m pytest tests/worker -q || status=1
fi
exit $status
