#!/usr/bin/env bash
# The program as it ships: builds the .deb, unpacks it into a temporary root and drives the unpacked
# program through AT-SPI under a virtual X server, with a throw-away home, keyring and D-Bus session
# (accessibility bus included). Needs the build in build/ and the test venv (.venv) with the worker's
# packages; run from scripts/test.sh or alone:  bash tests/e2e/run.sh [-k SCENARIO]
# (QOR_SCREENSHOT_DIR=DIR keeps a picture of the screen at the end of each scenario in DIR)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
deb=$(ls -t "$BUILD_DIR"/qor_*.deb | head -1)
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/qor" --version >/dev/null

# Inside the session: the accessibility bus and registry first, then the scenarios.
inner='
set -euo pipefail
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done
status=0
bash scripts/with-keyring.sh /usr/bin/python3 tests/e2e/test_packaged_app.py "$@" || status=$?
kill $bus 2>/dev/null || true
exit $status
'
# A virtual X server of our own, on a high display number picked at random (and tried again if taken):
# low numbers may be in use by servers this machine cannot see the lock files of.
xvfb=
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$root"' EXIT
for _ in $(seq 1 20); do
  display=$((200 + RANDOM % 700))
  [ -e "/tmp/.X$display-lock" ] && continue
  # QOR_SCREENSHOT_DIR: keep a picture of the screen after each scenario there (Xvfb keeps its screen
  # in a file under -fbdir).
  fbdir=()
  if [ -n "${QOR_SCREENSHOT_DIR:-}" ]; then
    mkdir -p "$root/fb" "$QOR_SCREENSHOT_DIR"
    fbdir=(-fbdir "$root/fb")
    export QOR_SCREEN_FILE="$root/fb/Xvfb_screen0"
  fi
  Xvfb ":$display" -screen 0 1600x1100x24 -nolisten tcp "${fbdir[@]}" >"$root/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 50); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  sleep 0.5
  kill -0 $xvfb 2>/dev/null && [ -S "/tmp/.X11-unix/X$display" ] && break
  xvfb=
done
[ -n "$xvfb" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
status=0
dbus-run-session -- bash -c "$inner" e2e --qor "$root/usr/bin/qor" --deb "$(realpath "$deb")" --venv-python "$PWD/.venv/bin/python" "$@" || status=$?
if [ $status != 0 ]; then
  kill -0 $xvfb 2>/dev/null || echo "the X server $DISPLAY has ended:"
  tail -5 "$root/xvfb.log"
fi
exit $status
