#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang and runs each for a
# bounded time (FUZZ_SECONDS, default 60). Exits non-zero when a target finds
# a crash, a sanitizer report or a time-out; the input is left in the
# artifacts folder. Needs clang and libclang-rt-14-dev (not part of the normal
# build's dependencies).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZARV_FUZZ_BUILD_DIR:-build/fuzz}"
SECONDS_EACH="${FUZZ_SECONDS:-60}"
JOBS="${ZARV_JOBS:-3}"

if ! command -v clang++ >/dev/null; then
  echo "clang++ is missing: apt-get install clang libclang-rt-14-dev" >&2
  exit 2
fi

cmake -S fuzz -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS"

# Seeds: the share links of the test fixtures, one per file, and a few payloads.
CORPUS="$BUILD_DIR/corpus"
mkdir -p "$CORPUS/share_link" "$CORPUS/subscription_payload" "$BUILD_DIR/artifacts"
python3 - "$CORPUS" <<'PY'
import base64, json, pathlib, sys
root = pathlib.Path(sys.argv[1])
links = [c["link"] for c in json.load(open("tests/features/policy/fixtures/proxy_links.json", encoding="utf-8"))]
for i, link in enumerate(links):
    (root / "share_link" / f"seed{i:03}").write_text(link, encoding="utf-8")
body = "\n".join(links)
payloads = {
    "plain": body,
    "base64": base64.b64encode(body.encode()).decode(),
    "urlsafe": base64.urlsafe_b64encode(body.encode()).decode().rstrip("="),
    "json": json.dumps({"version": 1, "nodes": [{"link": l, "ip_type": "idc", "risk_score": 5, "ip_source": "ping0"} for l in links[:10]]}),
}
for name, text in payloads.items():
    (root / "subscription_payload" / name).write_text(text, encoding="utf-8")
PY

status=0
for target in share_link subscription_payload; do
  echo "== ${target}_fuzzer for ${SECONDS_EACH}s"
  max_len=4096
  [ "$target" = subscription_payload ] && max_len=262144
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD_DIR/${target}_fuzzer" "$CORPUS/$target" \
      -max_total_time="$SECONDS_EACH" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$BUILD_DIR/artifacts/${target}-" -print_final_stats=1 2>&1 | tail -n 25; then
    status=1
  fi
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
exit $status
