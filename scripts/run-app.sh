#!/usr/bin/env bash
# Installs what the application needs, builds Zarv Desktop and starts it.
# It is a desktop application: it needs a graphical session (X11 or Wayland),
# which is checked first, before anything is installed or built.
set -euo pipefail
cd "$(dirname "$0")/.."
# QT_QPA_PLATFORM names another way to show the window (for example
# "offscreen" or "vnc"), which needs no session.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<EOF
run-app.sh: Zarv Desktop needs a graphical session, and neither DISPLAY nor
WAYLAND_DISPLAY is set. Run this from a terminal of your desktop session (not
from a plain SSH login or a text console). To install what it needs and
build it without starting it:
  cd $(printf '%q' "$PWD") && bash scripts/install-deps.sh && ZARV_BUILD_TARGETS=zarv-app bash scripts/build.sh
EOF
  exit 1
fi
if [ "${ZARV_SKIP_DEPS:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
# Only what the application needs: the tests and benchmarks are not built
# (nor configured when their libraries are not installed).
ZARV_BUILD_TARGETS=zarv-app bash scripts/build.sh
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
exec "$BUILD_DIR/zarv-desktop" "$@"
