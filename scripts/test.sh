#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suite (CTest), the worker suite (pytest)
# and the packaged program driven through AT-SPI (tests/e2e).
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

# The program as it ships: the .deb unpacked and driven through the accessibility interface.
echo "== packaged program (AT-SPI)"
# A virtual display that fails to come up is the machine's, not the program's: one more try then.
if ! env -u QT_QPA_PLATFORM bash tests/e2e/run.sh; then
  echo "== packaged program (AT-SPI): second try"
  env -u QT_QPA_PLATFORM bash tests/e2e/run.sh || status=1
fi
exit $status
