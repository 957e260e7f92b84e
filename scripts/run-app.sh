#!/usr/bin/env bash
# Installs the dependencies, builds Zarv Desktop and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZARV_SKIP_DEPS:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
bash scripts/build.sh
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
exec "$BUILD_DIR/zarv-desktop" "$@"
