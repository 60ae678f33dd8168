#!/usr/bin/env bash
# Renders the home page on each section, the balance dialog and a wallet list of 20 wallets with
# balances and banners into screenshots/*.png (under a virtual X server, with a throw-away home).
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
