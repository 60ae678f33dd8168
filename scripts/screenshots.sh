#!/usr/bin/env bash
# Renders the home page on each section, the balance dialog and its chain menu, the History view and a wallet list of 20 wallets with
# balances and banners, and everything again at the smallest window size, into screenshots/*.png (under a virtual X server, with a throw-away home).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$PWD/screenshots"
HOME="$work" XDG_CONFIG_HOME="$work/.config" xvfb-run -a -s "-screen 0 1600x1100x24" \
  dbus-run-session -- bash scripts/with-keyring.sh build/tools/screenshots/qor_screenshots "$out" "$work/data"
HOME="$work" XDG_CONFIG_HOME="$work/.config" xvfb-run -a -s "-screen 0 1600x1100x24" \
  dbus-run-session -- bash scripts/with-keyring.sh build/tools/screenshots/qor_screenshots_tasks "$out" "$work/data"
# The window at its smallest size, 1280 x 720, with every page and dialog (screenshots/small); it
# names anything that does not fit.
HOME="$work" XDG_CONFIG_HOME="$work/.config" xvfb-run -a -s "-screen 0 1600x1100x24" \
  dbus-run-session -- bash scripts/with-keyring.sh build/tools/screenshots/qor_screenshots_small "$out" "$work/data"
# The transfer and withdrawal dialogs and their banners come from their GUI tests, which keep their
# pictures when QOR_SCREENSHOT_DIR is set (they need the local chain and exchange fakes of the tests).
for t in tst_transfer_dialog tst_withdraw_dialog; do
  [ -x "build/tests/$t" ] || continue
  HOME="$work" XDG_CONFIG_HOME="$work/.config" QOR_VENV="$PWD/.venv" QOR_SCREENSHOT_DIR="$out/transfer" \
    xvfb-run -a -s "-screen 0 1600x1100x24" dbus-run-session -- bash scripts/with-keyring.sh "build/tests/$t" >/dev/null
done
echo "screenshots in $out"
