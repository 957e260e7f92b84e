#!/usr/bin/env bash
# Builds every test program without widgets, and the application's own,
# with AddressSanitizer and UndefinedBehaviorSanitizer, and runs their tests.
# A resumed wait that reads its gone owner (a container, a service destroyed
# while one of its coroutines or callbacks waits), a read past a buffer or an
# undefined conversion is reported there with its stacks, where the normal
# build can only go wrong by chance. The first report fails the test.
#
# A build folder of its own (build-asan/, or ZARV_SANITIZE_BUILD_DIR), with 3
# parallel compile jobs unless ZARV_JOBS gives another number. Only the test
# programs named below are built, with the stand-ins they start.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZARV_SANITIZE_BUILD_DIR:-build-asan}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarv-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
JOBS="${ZARV_JOBS:-3}"

# Every program that links zarv_base alone (no widgets), and the
# application's own: its start-up, quit and shutdown destroy owners between
# turns of the loop as nothing else does. The other widget programs would
# double the build again (see README, "Sanitizers").
PROGRAMS=(
  test_app
  test_base
  test_base_api
  test_base_async
  test_base_container
  test_base_diagnostics
  test_base_i18n
  test_base_json
  test_base_keyring
  test_base_storage
  test_core_guard
  test_features_auth
  test_features_connect
  test_features_dashboard
  test_features_deployment
  test_features_free_subscriptions
  test_features_home
  test_features_network_sharing
  test_features_node_groups
  test_features_nodes
  test_features_policy
  test_features_process_rules
  test_features_promotions
  test_features_settings
  test_features_traffic
  test_features_updates
  test_mihomo
  test_platform_linux
  test_standin
)

# -O1: the sanitizers' checks make -O2 compiles much slower for little gain.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DZARV_SANITIZE=address,undefined -DZARV_BUILD_TESTS=ON -DZARV_BUILD_BENCH=OFF >/dev/null
targets=()
for program in "${PROGRAMS[@]}"; do targets+=(--target "$program"); done
cmake --build "$BUILD_DIR" --parallel "$JOBS" "${targets[@]}"

cd "$BUILD_DIR"
# Every check of both sanitizers is on, but for the leak report at exit: it
# names OpenSSL's global state and coroutines still waiting when a test
# ends, dozens of programs' worth, which are not uses of freed memory and are
# followed up on their own. ASAN_OPTIONS=detect_leaks=1 shows them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:print_summary=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# The programs not built here are listed as "<program>_NOT_BUILT", the fuzz
# replays by their own name. Left out too: a test of how much a flood of the
# core's lines the reader takes in a minute, which the sanitizers' cost
# decides, not an owner's life.
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -E '_NOT_BUILT$|^FuzzReplay\.|^HostileControllerTest\.AFloodOfValidLinesIsReadInBoundedPortions$' || status=$?
# No test may leave a process behind, here either.
bash "$OLDPWD/scripts/left-behind.sh" . || { [ "$status" != 0 ] || status=1; }
exit "$status"
