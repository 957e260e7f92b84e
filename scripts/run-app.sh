#!/usr/bin/env bash
# Installs what the application needs, builds Zarv Desktop and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZARV_SKIP_DEPS:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
# Only what the application needs: the tests and benchmarks are not built
# (nor configured when their libraries are not installed).
ZARV_BUILD_TARGETS=zarv-app bash scripts/build.sh
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
exec "$BUILD_DIR/zarv-desktop" "$@"
