#!/usr/bin/env bash
# left-behind.sh BUILD_DIR: after a test run in BUILD_DIR, names and ends the
# processes the tests left running, and fails when there were any.
set -uo pipefail
# No test may leave a process behind. Still running with parent 1 after the
# run, these are named, ended, and fail the run: a program of this build tree
# (a stand-in, a node-test core, the guard), and any process that carries the
# variable ZARV_TEST_TREE naming this tree, which every test process sets and
# hands down, and which the tests' SSH server sets for the commands it runs.
tree="$(cd "$1" && pwd -P)/"
marker="ZARV_TEST_TREE=${tree%/}"
scan_left() {
  left=()
  for stat in /proc/[0-9]*/stat; do
    pid="${stat#/proc/}"
    pid="${pid%/stat}"
    # "<pid> (<command>) <state> <ppid> ...": the command may hold blanks.
    fields="$(sed 's/.*) //' "$stat" 2>/dev/null)" || continue
    read -r state ppid _ <<<"$fields" || continue
    # A zombie has ended already; the first process reaps it in its own time.
    [ "$ppid" = 1 ] && [ "$state" != Z ] || continue
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || exe=""
    case "$exe" in
    "$tree"*)
      left+=("$pid")
      continue
      ;;
    esac
    # The environment a process started with, one entry a line; unreadable
    # for processes of other users, which no test starts.
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "$marker"; then
      left+=("$pid")
    fi
  done
}
scan_left
if [ "${#left[@]}" -gt 0 ]; then
  # A guard whose test has just ended is still ending its child: give the
  # last ones a moment before counting them.
  sleep 3
  scan_left
fi
for pid in "${left[@]}"; do
  echo "left running after the tests: pid $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
done
if [ "${#left[@]}" -gt 0 ]; then
  kill -9 "${left[@]}" 2>/dev/null || true
  echo "${#left[@]} process(es) of the tests were left behind and have been ended" >&2
  exit 1
fi
