#!/usr/bin/env bash
# Starts Zarv Desktop on a virtual X server, waits for it to come up and saves
# a screenshot of the whole screen as a PNG.
#
#   bash scripts/screenshot.sh [output.png] [-- application arguments]
#
# The default output is build/screenshots/zarv-<time>.png in the repository; a
# relative output path is taken from the current folder. ZARV_SCREENSHOT_WAIT
# sets the seconds to wait before the shot (default 4). The application runs
# with a private temporary HOME, so it sees a fresh installation and leaves
# nothing behind.
set -euo pipefail
CALLER_DIR="$PWD"
cd "$(dirname "$0")/.."

BUILD_DIR="${ZARV_BUILD_DIR:-build}"
WAIT="${ZARV_SCREENSHOT_WAIT:-4}"
OUT="build/screenshots/zarv-$(date +%Y%m%d-%H%M%S).png"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  OUT="$1"
  [[ "$OUT" = /* ]] || OUT="$CALLER_DIR/$OUT"
  shift
fi
[ "${1:-}" = "--" ] && shift

# What the shot needs beside the application: a virtual X server and
# ImageMagick's import (ZARV_SKIP_DEPS=1 leaves the packages alone).
if [ "${ZARV_SKIP_DEPS:-0}" != 1 ]; then
  missing=()
  command -v xvfb-run >/dev/null || missing+=(xvfb)
  command -v xauth >/dev/null || missing+=(xauth)
  command -v import >/dev/null || missing+=(imagemagick)
  if [ "${#missing[@]}" -gt 0 ]; then
    source scripts/as-root.sh
    apt_install_missing screenshot.sh "${missing[@]}"
  fi
fi
if [ ! -x "$BUILD_DIR/zarv-desktop" ]; then
  [ "${ZARV_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
  ZARV_BUILD_TARGETS=zarv-app bash scripts/build.sh
fi

mkdir -p "$(dirname "$OUT")"
SANDBOX="$(mktemp -d)"
trap 'rm -rf "$SANDBOX"' EXIT
mkdir -p "$SANDBOX/home" "$SANDBOX/runtime"
chmod 700 "$SANDBOX/runtime"

# No session bus: nothing is auto-launched that would outlive the shot.
env HOME="$SANDBOX/home" XDG_RUNTIME_DIR="$SANDBOX/runtime" \
  XDG_CONFIG_HOME="$SANDBOX/home/.config" XDG_DATA_HOME="$SANDBOX/home/.local/share" \
  XDG_CACHE_HOME="$SANDBOX/home/.cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$SANDBOX/no-bus" \
  xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    app="$1"; wait_seconds="$2"; out="$3"; shift 3
    "$app" "$@" &
    pid=$!
    sleep "$wait_seconds"
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "screenshot.sh: the application exited early" >&2
      exit 1
    fi
    import -window root "$out"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  ' screenshot "$BUILD_DIR/zarv-desktop" "$WAIT" "$OUT" "$@"

echo "$OUT"
