#!/usr/bin/env bash
# Records which of the application's functions a start runs, for the link
# step to lay them out together (cmake/startup_functions.txt).
#
#   scripts/update-startup-order.sh [BUILD_DIR]
#
# Runs the built application under callgrind in a private Xvfb server, twice
# (a first start with nothing stored, and a start with 10,000 nodes stored),
# waits for each to settle, and writes the mangled names of every function of
# the executable that ran. Run it after larger changes to the start-up path;
# a stale list only costs memory, never correctness. Needs valgrind and xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
APP="$(readlink -f "$BUILD_DIR/zarv-desktop")"
SEED="$BUILD_DIR/bench/seed_nodes"
SETTLE_S="${ZARV_ORDER_SETTLE_S:-150}"
OUT="cmake/startup_functions.txt"

for tool in valgrind callgrind_control Xvfb nm; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install valgrind xvfb binutils)"; exit 1; }
done
[ -x "$APP" ] || { echo "build the application first: $APP"; exit 1; }
[ -x "$SEED" ] || { echo "build the benchmarks first (-DZARV_BUILD_BENCH=ON): $SEED"; exit 1; }

WORK="$(mktemp -d)"
XVFB_PID=""
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
DISPLAY_NUMBER=$((500 + RANDOM % 300))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
sleep 1
export DISPLAY=":$DISPLAY_NUMBER" QT_QPA_PLATFORM=xcb

record() { # name node-count
  local home="$WORK/$1"
  mkdir -p "$home/rt" && chmod 700 "$home/rt"
  export HOME="$home" XDG_RUNTIME_DIR="$home/rt" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
  if [ "$2" != 0 ]; then
    "$SEED" "$home/Documents" "$2" >/dev/null
    "$APP" >/dev/null 2>&1 & local first=$!
    sleep 4; kill "$first"; wait "$first" || true
  fi
  valgrind --tool=callgrind --demangle=no --dump-instr=no --compress-strings=no --compress-pos=no \
    --callgrind-out-file="$WORK/$1.out" "$APP" >"$WORK/$1.log" 2>&1 &
  local pid=$!
  sleep "$SETTLE_S"
  callgrind_control -d "$pid" >/dev/null
  sleep 5
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
echo "recording a first start and a start with 10,000 nodes (${SETTLE_S} s each)"
record fresh 0
record nodes 10000

nm "$APP" | awk '$2 ~ /^[tTwW]$/ {print $3}' | sort -u >"$WORK/defined"
cat "$WORK"/fresh.out* "$WORK"/nodes.out* |
  awk -v exe="$APP" '/^ob=/ {ob = substr($0, 4)} /^fn=/ && ob == exe {name = substr($0, 4); sub(/\047[0-9]+$/, "", name); print name}' |
  sort -u | comm -12 - "$WORK/defined" >"$OUT"
echo "$(wc -l <"$OUT") functions written to $OUT"
