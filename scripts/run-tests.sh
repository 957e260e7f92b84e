#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZARV_SKIP_DEPS:-0}" != 1 ]; then
  bash scripts/install-deps.sh --tests
fi
python3 scripts/check-layers.py
# The benchmarks are built and run by scripts/bench.sh, not here.
bash scripts/build.sh -DZARV_BUILD_TESTS=ON -DZARV_BUILD_BENCH=OFF
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
cd "$BUILD_DIR"
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 || status=$?

# No test may leave a process behind (see scripts/left-behind.sh).
bash "$OLDPWD/scripts/left-behind.sh" . || { [ "$status" != 0 ] || status=1; }
exit "$status"
