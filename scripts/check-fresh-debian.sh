#!/usr/bin/env bash
# Installs the built package on a fresh, minimal Debian 12 (bookworm) and starts it from its menu entry.
#
#   bash scripts/check-fresh-debian.sh [PATH/TO/qor_*.deb]
#
# Needs root (for debootstrap and chroot) and Debian's package mirror. Steps:
#   1. debootstrap a minimal bookworm into build/fresh-debian/root (made anew on every run);
#   2. `apt install ./qor_*.deb` inside it: the package's declared dependencies are all it gets;
#   3. `qor --version`;
#   4. install Xvfb and a few X tools (only now, so they cannot stand in for a missing dependency),
#      then start the Exec line of /usr/share/applications/qor.desktop under Xvfb with a throw-away home
#      in a D-Bus session with an unlocked keyring (what a desktop login provides), and wait for the
#      window titled "QOR"; a screenshot of the screen is kept as build/fresh-debian/screen.xwd.
# The log is build/fresh-debian/check.log. The chroot is removed at the end unless KEEP_ROOT=1.
# Environment: BUILD_DIR (default build), MIRROR (default http://deb.debian.org/debian).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
MIRROR=${MIRROR:-http://deb.debian.org/debian}
work="$PWD/$BUILD_DIR/fresh-debian"
root="$work/root"

[ "$(id -u)" = 0 ] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 2; }
deb=${1:-$(ls -t "$BUILD_DIR"/qor_*.deb 2>/dev/null | head -1 || true)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "no package: build one with (cd $BUILD_DIR && cpack -G DEB)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "debootstrap is missing: apt-get install debootstrap" >&2; exit 2; }

mkdir -p "$work"
exec > >(tee "$work/check.log") 2>&1
step() { echo "== $(date -u +%H:%M:%S) $*"; }

unmount_all() {
  # deepest first; a lazy unmount for anything still busy
  local m
  for m in $(findmnt -rn -o TARGET | grep -F "$root/" | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
}
stop_inside() {
  # whatever the checks started inside the root and left running (a keyring daemon, say)
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
}
cleanup() {
  [ "${KEEP_ROOT:-0}" = 1 ] || echo "== removing the chroot"
  stop_inside
  unmount_all
  if [ "${KEEP_ROOT:-0}" != 1 ] && [ -d "$root" ]; then
    if findmnt -rn -o TARGET | grep -qF "$root/"; then
      echo "something is still mounted under $root: left in place" >&2
    else
      rm -rf --one-file-system "$root"
    fi
  fi
}
trap cleanup EXIT

# A root left from an earlier run goes first (never while anything is mounted inside it).
unmount_all
if [ -e "$root" ]; then
  findmnt -rn -o TARGET | grep -qF "$root/" && { echo "mounts remain under $root" >&2; exit 1; }
  rm -rf --one-file-system "$root"
fi

step "debootstrap bookworm (minbase) from $MIRROR into $root"
started=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$MIRROR" >"$work/debootstrap.log" 2>&1 || {
  tail -20 "$work/debootstrap.log"; echo "FAIL debootstrap"; exit 1; }
echo "debootstrap done in $(( $(date +%s) - started )) s"

mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mkdir -p "$root/dev/shm" && mount -t tmpfs shm "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf 'deb %s bookworm main\ndeb %s bookworm-updates main\n' "$MIRROR" "$MIRROR" >"$root/etc/apt/sources.list"
install -m 644 "$deb" "$root/tmp/$(basename "$deb")"

# The X server's screenshot (depth 24, in 32- or 24-bit pixels) as a PNG, with nothing
# beyond Python's standard library.
xwd_to_png() {
  python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
size, w, ht, lsb_first, bpl, ncolors = h[0], h[4], h[5], h[7] == 0, h[12], h[19]
pix = data[size + 12 * ncolors:]
# Some Xvfb builds store 3 bytes a pixel while the header says 32 bits: the padding byte of a true
# 32-bit pixel is always 0, so a non-zero one means packed pixels.
step = 4
if bpl >= 4 * w and any(pix[i] for y in range(0, ht, max(1, ht // 50)) for i in range(y * bpl + 3, y * bpl + 4 * w, 4)):
    step = 3
if bpl < step * w:
    sys.exit("not a 24- or 32-bit screenshot")
order = ((2, 1, 0) if lsb_first else (0, 1, 2)) if step == 3 else ((2, 1, 0) if lsb_first else (1, 2, 3))
rows = []
for y in range(ht):
    line = pix[y * bpl:y * bpl + step * w]
    rows.append(b"\0" + bytes(line[i + k] for i in range(0, step * w, step) for k in order))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
open(sys.argv[2], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, ht, 8, 2, 0, 0, 0))
                             + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
PY
}

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

step "apt install ./$(basename "$deb")"
in_root apt-get update -q >/dev/null
started=$(date +%s)
in_root sh -c "cd /tmp && apt-get install -y -q ./$(basename "$deb")" >"$work/apt.log" 2>&1 || {
  tail -30 "$work/apt.log"; echo "FAIL apt install"; exit 1; }
grep -E "^(Setting up qor|[0-9]+ upgraded, [0-9]+ newly installed)" "$work/apt.log" || true
echo "installed in $(( $(date +%s) - started )) s"

step "qor --version"
version=$(in_root qor --version) || { echo "FAIL qor --version"; exit 1; }
echo "$version"
[[ $version == qor\ * ]] || { echo "FAIL unexpected version text"; exit 1; }

step "menu entry and icons"
desktop=/usr/share/applications/qor.desktop
[ -f "$root$desktop" ] || { echo "FAIL no $desktop"; exit 1; }
exec_line=$(sed -n 's/^Exec=//p' "$root$desktop" | head -1 | sed 's/ *%[fFuUdDnNickvm]//g')
icon=$(sed -n 's/^Icon=//p' "$root$desktop" | head -1)
echo "Exec=$exec_line Icon=$icon"
ls "$root"/usr/share/icons/hicolor/*/apps/"$icon".* | sed "s|^$root||"

step "install Xvfb and X tools for the start-up check"
in_root apt-get install -y -q --no-install-recommends xvfb xauth x11-utils x11-apps xdotool dbus-x11 >>"$work/apt.log" 2>&1 || {
  tail -20 "$work/apt.log"; echo "FAIL installing xvfb"; exit 1; }

step "start \"$exec_line\" from the menu entry under Xvfb"
cat >"$root/tmp/start-check.sh" <<'EOF'
set -u
exec_line=$1
home=$(mktemp -d /tmp/home.XXXXXX)
export HOME=$home XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
Xvfb :77 -screen 0 1600x1100x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do [ -S /tmp/.X11-unix/X77 ] && break; sleep 0.1; done
export DISPLAY=:77
status=1
dbus-run-session -- sh -c '
  if command -v gnome-keyring-daemon >/dev/null; then
    eval "$(printf login | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
    export GNOME_KEYRING_CONTROL
  fi
  cd "$HOME"
  sh -c "exec $1" >"$HOME/qor.log" 2>&1 &
  app=$!
  found=
  for _ in $(seq 1 180); do
    if xdotool search --onlyvisible --name "^QOR\$" >/dev/null 2>&1; then found=1; break; fi
    kill -0 $app 2>/dev/null || break
    sleep 1
  done
  status=1
  if [ -n "$found" ]; then
    sleep 5  # let the first pages draw
    id=$(xdotool search --onlyvisible --name "^QOR\$" | head -1)
    xwininfo -id "$id" | grep -E "Window id|Width|Height|Map State"
    xwd -root -silent >/tmp/screen.xwd
    kill -0 $app 2>/dev/null && { echo "window shown and the program still running"; status=0; }
  else
    echo "no window titled QOR"
  fi
  echo "---- program output"
  head -c 3000 "$HOME/qor.log"
  # ended as a session ends it; what it started (the worker set-up) should end with it
  kill $app 2>/dev/null
  for _ in $(seq 1 30); do kill -0 $app 2>/dev/null || break; sleep 0.5; done
  kill -0 $app 2>/dev/null && { echo "still running 15 s after SIGTERM"; kill -9 $app; }
  sleep 1
  cd /  # this shell is not one of them
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/cwd" 2>/dev/null)" = "$HOME" ] || tr "\0" " " <"$p/cmdline" 2>/dev/null | grep -qF "$HOME/"; then
      echo "left running after the program ended: $(tr "\0" " " <"$p/cmdline" | head -c 200)"
      kill -9 "${p#/proc/}" 2>/dev/null
    fi
  done
  exit $status
' start "$exec_line" && status=0
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$home"
exit $status
EOF
if in_root bash /tmp/start-check.sh "$exec_line"; then
  cp "$root/tmp/screen.xwd" "$work/screen.xwd" 2>/dev/null || true
  if [ -s "$work/screen.xwd" ] && command -v python3 >/dev/null && xwd_to_png "$work/screen.xwd" "$work/screen.png"; then
    rm -f "$work/screen.xwd"
    echo "screenshot: $work/screen.png"
  fi
  step "PASS: installed on a fresh Debian 12, '$version', window shown from the menu entry"
else
  step "FAIL: the program did not show its window"
  exit 1
fi
