#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suite (CTest), the worker suite (pytest)
# and the packaged program driven through AT-SPI (tests/e2e).
# The C++ suite runs inside its own D-Bus session with a real gnome-keyring Secret Service.
#
#   scripts/test.sh              everything, from the normal build in build/
#   scripts/test.sh --sanitize   the C++ suite and the packaged program built with AddressSanitizer and
#                                UndefinedBehaviorSanitizer (in build-asan/); any report fails the run
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=0
[ "${1:-}" = "--sanitize" ] && sanitize=1
bash scripts/deps.sh --test

export QOR_VENV="$PWD/.venv"
export QT_QPA_PLATFORM=offscreen
status=0

if [ "$sanitize" = 1 ]; then
  export BUILD_DIR=build-asan
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Unoptimised with line tables only: the quickest build that still names file and line in every report.
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1" \
    -DQOR_SANITIZE=ON "${launcher[@]}" >/dev/null
  # Leaks are looked for in the build's own tools too (the icon renderer): the same suppressions apply.
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  # Whole allocation stacks (slower): a suppression then matches only a library's own allocations.
  export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cmake --build "$BUILD_DIR" -j"$(nproc)"

  started=$SECONDS
  echo "== C++ tests (sanitizers)"
  dbus-run-session -- bash scripts/with-keyring.sh \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 --timeout 900 || status=1
  echo "== C++ tests (sanitizers) took $((SECONDS - started)) s"

  # The packaged program writes its reports into files (its output goes to the scenarios' log): every
  # file there is a fault found, also one reported only at exit (a leak).
  reports=$(mktemp -d)
  trap 'rm -rf "$reports"' EXIT
  started=$SECONDS
  echo "== packaged program (AT-SPI, sanitizers)"
  ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/asan" UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports/ubsan" \
    env -u QT_QPA_PLATFORM bash tests/e2e/run.sh || status=1
  echo "== packaged program (AT-SPI, sanitizers) took $((SECONDS - started)) s"
  if compgen -G "$reports/*" >/dev/null; then
    echo "== sanitizer reports from the packaged program:"
    for f in "$reports"/*; do echo "---- $(basename "$f")"; cat "$f"; done
    status=1
  fi
  exit $status
fi

bash scripts/build.sh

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
