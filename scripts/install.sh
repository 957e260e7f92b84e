#!/usr/bin/env bash
# Installs what the application needs, builds it and installs it under a
# prefix (default /usr/local):
#
#   bash scripts/install.sh [prefix]
#
# The program and its helpers go to <prefix>/lib/zarv-desktop/, a link to
# <prefix>/bin/zarv-desktop, the desktop entry and the icon under
# <prefix>/share/; build/install_manifest.txt lists every file installed.
# The install step runs through sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
PREFIX="${1:-/usr/local}"
if [ "${ZARV_SKIP_DEPS:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
ZARV_BUILD_TARGETS=zarv-app bash scripts/build.sh
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
$SUDO cmake --install "$BUILD_DIR" --prefix "$PREFIX"
