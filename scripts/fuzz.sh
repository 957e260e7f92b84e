#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang and runs each for a
# bounded time (FUZZ_SECONDS, default 60). Exits non-zero when a target finds
# a crash, a sanitizer report or a time-out; the input is left in the
# artifacts folder. Needs clang and libclang-rt-14-dev (not part of the normal
# build's dependencies).
set -euo pipefail
cd "$(dirname "$0")/.."
# A build folder of its own: inside build/ it would be the main build's fuzz/
# folder, and its configure would overwrite that folder's install script.
BUILD_DIR="${ZARV_FUZZ_BUILD_DIR:-build-fuzz}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarv-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
SECONDS_EACH="${FUZZ_SECONDS:-60}"
JOBS="${ZARV_JOBS:-3}"

if ! command -v clang++ >/dev/null; then
  echo "clang++ is missing: apt-get install clang libclang-rt-14-dev" >&2
  exit 2
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_LIBFUZZER=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target share_link_fuzzer subscription_payload_fuzzer

# Seeds: the committed corpus, copied so that a run's new inputs stay out of the tree.
CORPUS="$BUILD_DIR/corpus"
mkdir -p "$BUILD_DIR/artifacts"
rm -rf "$CORPUS" && cp -r fuzz/corpus "$CORPUS"

# The targets run side by side, each on a core of its own, each for its full
# time: the run takes one target's time, not the sum.
targets=(share_link subscription_payload)
pids=()
for target in "${targets[@]}"; do
  max_len=4096
  [ "$target" = subscription_payload ] && max_len=262144
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD_DIR/fuzz/${target}_fuzzer" "$CORPUS/$target" \
    -max_total_time="$SECONDS_EACH" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$BUILD_DIR/artifacts/${target}-" -print_final_stats=1 >"$BUILD_DIR/${target}.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  code=0
  wait "${pids[$i]}" || code=$?
  echo "== ${target}_fuzzer for ${SECONDS_EACH}s (exit ${code})"
  tail -n 25 "$BUILD_DIR/${target}.log"
  [ "$code" -eq 0 ] || status=1
done
exit $status
