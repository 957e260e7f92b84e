#!/usr/bin/env bash
# Builds the benchmarks and runs them, printing their figures:
#  - the Google Benchmark programs (bench/*_bench.cpp using it), repeated in
#    one process; extra arguments go to them, e.g. --benchmark_filter=Put;
#  - the document, payload, subscription import and nodes table benchmarks, wall time in a fresh process,
#    ZARV_BENCH_RUNS runs each (default 5);
#  - start-up (first frame, resident memory) and idle processor time of the
#    application against a bare Qt window under Xvfb (bench/startup/).
#  - the application log: the interface thread's waits while 10,000 lines
#    are recorded; one poll tick of the connections monitor with 10,000
#    connections.
#  - the node list with 10,000 and 128,000 stored nodes: the real Nodes page
#    opened and one node added, edited, tested and deleted, each step's
#    longest event-loop block and peak memory, in a fresh process per size;
#    then the whole application as its entry composes it (window, shell,
#    desktop services) over the same sizes stored half as the user's own nodes,
#    half as one subscription's, all tested: start,
#    Nodes opened (first time and again), one node added, renamed, tested
#    through the stand-in core and deleted, the subscription refreshed from a
#    loopback server (every member replaced), 5 MB pasted into Import links and
#    Test all through a `ping` whose servers answer after a round trip of
#    15-300 ms and the stand-in core (also at 1,000 nodes;
#    ZARV_BENCH_PINGS=unknown: every host unknown at once), each step's
#    longest event-loop block and the share of it in which the window was
#    more than 50 ms late, with the load average it ran under;
#    then every page, tab and dialog opened, the tray menu and a part menu of
#    each of its node lists, Connect through
#    the stand-in core, a node switch and Disconnect, and pages switched
#    while Test all runs;
#  - hostile loopback servers (controller, subscription, update) against the
#    product's clients: peak memory and longest event-loop block per case;
#    a 128,000-link subscription import and package hashes of 1 GiB and
#    200 MiB, each in a fresh process; node names written as markup hovered
#    in the Nodes page and shown in a message, under Xvfb.
#  - oversized names and values: the whole application over stores holding
#    50 MB names, a 50 MB front-proxy map and LAN listener setting, an import
#    of 4,500 rules, a 20 MB application entry, a 10 MB share link, the long
#    names' policies activated, the node editor of the 50 MB name, Connect
#    of the stand-in core with a front proxy chosen, a policy saved and the
#    50 MB one deleted and the interface language changed, each step's
#    longest event-loop block (aim: 30 ms), from stores without the
#    generation table; the quit at its end, and once more right after the
#    start, timed to the end of the process.
#  - a locked settings store: Connect through a node group, once with the
#    store free and once while another connection holds its write lock, and
#    the changes written meanwhile reaching the file once it lets go; each
#    step's longest event-loop block (aim: 30 ms).
# ZARV_BENCH_ONLY=micro|fresh|log|nodes|pages|hostile|oversized|locked|startup runs one group;
# "pages" is the part of the whole-application run that opens every page and
# dialog, connects and switches pages during Test all (its first 10 s at
# 10,000 nodes, 3 minutes at 128,000), bounded to a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
JOBS="${ZARV_JOBS:-$(nproc)}"
RUNS="${ZARV_BENCH_RUNS:-5}"
ONLY="${ZARV_BENCH_ONLY:-}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarv-ccache}"

# The test run configures the same folder without the benchmarks.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_BUILD_BENCH=ON >/dev/null

micro=(box_store_bench config_document_bench nodes_payload_bench json_parse_bench)
fresh=(document_bench payload_bench subscription_import_bench nodes_table_bench)
targets=("${micro[@]}" "${fresh[@]}" connection_log_bench connections_snapshot_bench connections_tick_bench nodes_page_bench window_nodes_bench hostile_servers_bench hostile_names_bench oversized_texts_bench locked_store_bench zarv-desktop bare_window seed_nodes)
if grep -q "frame_probe" "$BUILD_DIR/build.ninja"; then
  targets+=(frame_probe)
fi
# The stand-in core that the window benchmark tests a node through (built
# with the tests).
if grep -q "mihomo_standin" "$BUILD_DIR/build.ninja"; then
  targets+=(mihomo_standin)
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target "${targets[@]}"

status=0
if [ -z "$ONLY" ] || [ "$ONLY" = micro ]; then
  for name in "${micro[@]}"; do
    echo "== $name"
    "$BUILD_DIR/bench/$name" "$@" || status=1
  done
fi

if [ -z "$ONLY" ] || [ "$ONLY" = fresh ]; then
  for name in "${fresh[@]}"; do
    echo "== $name: $RUNS fresh processes"
    out="$(mktemp)"
    for _ in $(seq "$RUNS"); do
      "$BUILD_DIR/bench/$name" | tee -a "$out" || status=1
    done
    # median [min..max] of every figure
    tr ' ' '\n' <"$out" | awk -F= 'NF == 2 {v[$1] = v[$1] " " $2} END {
      for (k in v) {
        n = split(substr(v[k], 2), a, " "); for (i = 1; i <= n; i++) a[i] += 0
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        m = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        printf "   %-22s median %-10s [%s..%s]\n", k, m, a[1], a[n]
      }}' | sort
    rm -f "$out"
  done
fi

if [ -z "$ONLY" ] || [ "$ONLY" = log ]; then
  echo "== connection_log_bench"
  "$BUILD_DIR/bench/connection_log_bench" || status=1
  echo "== connections_snapshot_bench"
  "$BUILD_DIR/bench/connections_snapshot_bench" || status=1
  echo "== connections_tick_bench"
  "$BUILD_DIR/bench/connections_tick_bench" || status=1
fi

if [ -z "$ONLY" ] || [ "$ONLY" = nodes ]; then
  echo "== nodes_page_bench: the Nodes page and single edits of a large list"
  for count in 10000 128000; do
    QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/nodes_page_bench" "$count" 2>/dev/null || status=1
  done
  echo "== window_nodes_bench: the whole application with a large list (aims: 30 ms at 1,000 and 10,000, 100 ms at 128,000)"
  for count in 1000 10000 128000; do
    QT_QPA_PLATFORM=offscreen QUAB4_MIHOMO_PATH="$(cd "$BUILD_DIR" && pwd)/tests/mihomo_standin" \
      "$BUILD_DIR/bench/window_nodes_bench" "$count" 2>/dev/null || status=1
  done
  # The paste again under an X server, the text held by another program:
  # only there does the window have to fetch it from that program.
  echo "== window_nodes_bench under an X server, the 5 MB paste held by xclip"
  xvfb-run -a -s "-screen 0 1440x920x24" env QT_QPA_PLATFORM=xcb \
    QUAB4_MIHOMO_PATH="$(cd "$BUILD_DIR" && pwd)/tests/mihomo_standin" \
    "$BUILD_DIR/bench/window_nodes_bench" 1000 2>/dev/null || status=1
fi

if [ "$ONLY" = pages ]; then
  echo "== window_nodes_bench: pages, dialogs, Connect and page switches during Test all (aims: 30 ms at 10,000, 100 ms at 128,000)"
  for count in 10000 128000; do
    # At 128,000 Test all runs for 3 minutes: what it publishes to the window
    # grows with the run, so there every ping answers at once, and the run
    # reaches in 3 minutes as many results as servers that answer after a
    # round trip give in about twelve.
    seconds=10
    pings=reachable
    if [ "$count" = 128000 ]; then
      seconds=180
      pings=unknown
    fi
    QT_QPA_PLATFORM=offscreen QUAB4_MIHOMO_PATH="$(cd "$BUILD_DIR" && pwd)/tests/mihomo_standin" ZARV_BENCH_PINGS="$pings" \
      ZARV_BENCH_WINDOW_STEPS=pages,connect,testall ZARV_BENCH_TEST_ALL_SECONDS="${ZARV_BENCH_TEST_ALL_SECONDS:-$seconds}" \
      "$BUILD_DIR/bench/window_nodes_bench" "$count" 2>/dev/null || status=1
  done
fi

if [ -z "$ONLY" ] || [ "$ONLY" = hostile ]; then
  echo "== hostile_servers_bench"
  "$BUILD_DIR/bench/hostile_servers_bench" || status=1
  # Large valid answers, each case in a fresh process: its peak is its own.
  for name in subscription-import subscription-endless package-hash-1g package-hash-200m; do
    "$BUILD_DIR/bench/hostile_servers_bench" "$name" || status=1
  done
  # Controller answers: each case in a fresh process.
  for case in $("$BUILD_DIR/bench/hostile_servers_bench" --controller-cases); do
    "$BUILD_DIR/bench/hostile_servers_bench" --controller-case "$case" || status=1
  done
  # On an X server: off-screen a tip of any size costs nothing to draw.
  echo "== hostile_names_bench (aim: a markup name costs what a plain one does)"
  xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
    "$BUILD_DIR/bench/hostile_names_bench" 2>/dev/null || status=1
fi

if [ -z "$ONLY" ] || [ "$ONLY" = oversized ]; then
  echo "== oversized_texts_bench: oversized stored names and values, a large import (aim: 30 ms)"
  QT_QPA_PLATFORM=offscreen QUAB4_MIHOMO_PATH="$(cd "$BUILD_DIR" && pwd)/tests/mihomo_standin" \
    "$BUILD_DIR/bench/oversized_texts_bench" 2>/dev/null || status=1
  echo "== oversized_texts_bench: the quit right after the start"
  ZARV_BENCH_QUIT_AT_START=1 QT_QPA_PLATFORM=offscreen \
    QUAB4_MIHOMO_PATH="$(cd "$BUILD_DIR" && pwd)/tests/mihomo_standin" \
    "$BUILD_DIR/bench/oversized_texts_bench" 2>/dev/null || status=1
fi

if [ -z "$ONLY" ] || [ "$ONLY" = locked ]; then
  echo "== locked_store_bench: Connect while another program holds the settings store (aim: 30 ms)"
  QT_QPA_PLATFORM=offscreen QUAB4_MIHOMO_PATH="$(cd "$BUILD_DIR" && pwd)/tests/mihomo_standin" \
    "$BUILD_DIR/bench/locked_store_bench" 2>/dev/null || status=1
fi

if [ -z "$ONLY" ] || [ "$ONLY" = startup ]; then
  echo "== start-up and idle"
  bash bench/startup/startup_bench.sh "$BUILD_DIR" || status=1
fi
exit $status
