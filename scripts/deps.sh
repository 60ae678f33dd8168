#!/usr/bin/env bash
# Installs what QOR needs on a Debian machine, skipping what is already there.
#   scripts/deps.sh          build and run dependencies
#   scripts/deps.sh --test   also what the test suite needs (anvil, solc, pytest venv, keyring, Xvfb,
#                            the accessibility bus and its Python client, the .deb tools, and the
#                            stock HTTP and SOCKS5 proxy servers the worker's proxy tests run)
set -euo pipefail
cd "$(dirname "$0")/.."

want_test=0
[ "${1:-}" = "--test" ] && want_test=1

pkgs=(build-essential cmake ninja-build pkg-config
      qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins qtkeychain-qt6-dev
      libsqlite3-dev libssl-dev python3 python3-venv python3-pip fonts-noto-cjk
      gnome-keyring libsecret-1-0)
if [ "$want_test" = 1 ]; then
  pkgs+=(dbus dbus-x11 xvfb xauth nodejs npm
         at-spi2-core python3-pyatspi gir1.2-atspi-2.0 dpkg-dev tinyproxy microsocks)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere (nvm, nodesource): accept a working npm.
if command -v npm >/dev/null 2>&1; then
  tmp=(); for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ "$want_test" = 1 ]; then
  # Local chain and Solidity compiler for the worker tests.
  if [ -f tests/worker/package-lock.json ]; then
    npm ci --prefix tests/worker --no-audit --no-fund --loglevel=error
  fi
  # One venv for the test runner: worker packages plus pytest.
  py=python3
  [ -x .venv/bin/python ] || "$py" -m venv .venv
  req=(-r worker/requirements.txt)
  [ -f tests/worker/requirements-dev.txt ] && req+=(-r tests/worker/requirements-dev.txt)
  stamp=.venv/.qor-reqs
  sum=$(cat worker/requirements.txt tests/worker/requirements-dev.txt 2>/dev/null | sha256sum | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ]; then
    .venv/bin/python -m pip install -q --disable-pip-version-check "${req[@]}"
    echo "$sum" > "$stamp"
  fi
fi
