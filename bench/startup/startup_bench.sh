#!/usr/bin/env bash
# Start-up and idle cost of the application against a bare Qt window, both
# watched from outside through the X server by frame_probe, under one Xvfb
# server, in interleaved pairs.
#
#   startup_bench.sh BUILD_DIR [APP]
#
# ZARV_BENCH_RUNS pairs per case (default 5), ZARV_BENCH_IDLE_S seconds per
# idle measurement (default 30; 0 skips it). APP defaults to the build's
# zarv-desktop, so that another build can be measured with the same probe.
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
APP="${2:-$BUILD_DIR/zarv-desktop}"
BARE="$BUILD_DIR/bench/bare_window"
PROBE="$BUILD_DIR/bench/frame_probe"
SEED="$BUILD_DIR/bench/seed_nodes"
RUNS="${ZARV_BENCH_RUNS:-5}"
IDLE_S="${ZARV_BENCH_IDLE_S:-30}"
SETTLE_S="${ZARV_BENCH_SETTLE_S:-4}"

if ! command -v Xvfb >/dev/null; then
  echo "start-up benchmark skipped: no Xvfb (apt-get install xvfb)"
  exit 0
fi
if [ ! -x "$PROBE" ]; then
  echo "start-up benchmark skipped: frame_probe was not built (apt-get install libxdamage-dev)"
  exit 0
fi

WORK="$(mktemp -d)"
DISPLAY_NUMBER=$((90 + RANDOM % 400))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
cleanup() {
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export DISPLAY=":$DISPLAY_NUMBER"
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break
  sleep 0.1
done
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# probe HOME PROGRAM [probe options] -> one line of key=value pairs
probe() {
  local home="$1" program="$2"
  shift 2
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" "$PROBE" --settle "$SETTLE_S" "$@" -- "$program" 2>/dev/null || true
}
field() { sed -n "s/.*\b$1=\([-0-9.]*\).*/\1/p"; }

# stats FILE -> "median min max" of the numbers in FILE
stats() {
  sort -n "$1" | awk '{v[NR]=$1} END {if (NR==0) {print "- - -"; exit}
    m = NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%.0f %.0f %.0f", m, v[1], v[NR]}'
}

# A home for each case; "second" and "10k" have had one unmeasured start.
new_home() { mktemp -d "$WORK/home.XXXX"; }
SECOND_APP="$(new_home)"; SECOND_BARE="$(new_home)"
NODES_APP="$(new_home)"; NODES_BARE="$(new_home)"
"$SEED" "$NODES_APP/Documents" 10000
probe "$SECOND_APP" "$APP" --settle 1 >/dev/null
probe "$SECOND_BARE" "$BARE" --settle 1 >/dev/null
probe "$NODES_APP" "$APP" --settle 1 >/dev/null
probe "$NODES_BARE" "$BARE" --settle 1 >/dev/null

for run in $(seq "$RUNS"); do
  for case in fresh second 10k; do
    case "$case" in
    fresh) app_home="$(new_home)"; bare_home="$(new_home)" ;;
    second) app_home="$SECOND_APP"; bare_home="$SECOND_BARE" ;;
    10k) app_home="$NODES_APP"; bare_home="$NODES_BARE" ;;
    esac
    # Alternate which program goes first, so neither always finds the caches warmer.
    if [ $((run % 2)) -eq 1 ]; then order="app bare"; else order="bare app"; fi
    for who in $order; do
      if [ "$who" = app ]; then line="$(probe "$app_home" "$APP")"; else line="$(probe "$bare_home" "$BARE")"; fi
      echo "$line" | field first_frame_ms >>"$WORK/$case.$who.frame"
      echo "$line" | field rss_kb >>"$WORK/$case.$who.rss"
    done
  done
done

echo "start-up: first frame with content (ms) and resident memory (MB), median [min..max] of $RUNS interleaved pairs"
printf '%-10s %-24s %-24s %-7s %-18s %-18s %s\n' case app_ms bare_ms ratio app_rss_mb bare_rss_mb rss_ratio
for case in fresh second 10k; do
  read -r am amin amax <<<"$(stats "$WORK/$case.app.frame")"
  read -r bm bmin bmax <<<"$(stats "$WORK/$case.bare.frame")"
  read -r ar armin armax <<<"$(stats "$WORK/$case.app.rss")"
  read -r br brmin brmax <<<"$(stats "$WORK/$case.bare.rss")"
  printf '%-10s %-24s %-24s %-7s %-18s %-18s %s\n' "$case" "$am [$amin..$amax]" "$bm [$bmin..$bmax]" \
    "$(awk -v a="$am" -v b="$bm" 'BEGIN{printf "%.2f", a/b}')" \
    "$(awk -v a="$ar" -v l="$armin" -v h="$armax" 'BEGIN{printf "%.1f [%.1f..%.1f]", a/1024, l/1024, h/1024}')" \
    "$(awk -v a="$br" -v l="$brmin" -v h="$brmax" 'BEGIN{printf "%.1f [%.1f..%.1f]", a/1024, l/1024, h/1024}')" \
    "$(awk -v a="$ar" -v b="$br" 'BEGIN{printf "%.2f", a/b}')"
done

if [ "$IDLE_S" != 0 ]; then
  echo "idle: processor time and screen updates over ${IDLE_S} s, window shown and then unmapped (no nodes stored)"
  for who in app bare; do
    if [ "$who" = app ]; then line="$(probe "$SECOND_APP" "$APP" --idle "$IDLE_S")"; else line="$(probe "$SECOND_BARE" "$BARE" --idle "$IDLE_S")"; fi
    printf '%-5s shown: %6s ms cpu (%s %% of a core), %6s updates | hidden: %6s ms cpu, %6s updates\n' "$who" \
      "$(echo "$line" | field cpu_shown_ms)" \
      "$(echo "$line" | field cpu_shown_ms | awk -v s="$IDLE_S" '{printf "%.2f", $1/(s*10)}')" \
      "$(echo "$line" | field updates_shown)" "$(echo "$line" | field cpu_hidden_ms)" "$(echo "$line" | field updates_hidden)"
  done
fi
