#!/usr/bin/env bash
# Configures and builds Zarv Desktop into build/ (or $ZARV_BUILD_DIR); extra
# arguments go to the configure step (for example -DZARV_BUILD_BENCH=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarv-ccache}"
# Paths inside the tree are hashed relative to it, so every clone shares one cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
# ZARV_BUILD_TARGETS names the targets to build (default: everything configured;
# zarv-app is the application with its helpers and data, what is installed).
targets=()
for target in ${ZARV_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
# ZARV_JOBS caps the parallel compiles (default: one per core).
cmake --build "$BUILD_DIR" --parallel "${ZARV_JOBS:-$(nproc)}" "${targets[@]}"
