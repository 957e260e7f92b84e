#!/usr/bin/env bash
# Builds every benchmark (bench/*_bench.cpp) and runs each, printing its results.
# Extra arguments go to every benchmark, e.g. --benchmark_filter=Put.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
JOBS="${ZARV_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarv-ccache}"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_BUILD_BENCH=ON
fi

targets=()
for src in bench/*_bench.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "No benchmarks under bench/."
  exit 0
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target "${targets[@]}"

status=0
for name in "${targets[@]}"; do
  echo "== $name"
  "$BUILD_DIR/bench/$name" "$@" || status=1
done
exit $status
