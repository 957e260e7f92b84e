#!/usr/bin/env bash
# The desktop entry as `cmake --install` writes it: Exec names the installed
# program by its full path, quoted as the freedesktop.org desktop entry standard asks,
# under a prefix with blanks and reserved characters, and under DESTDIR; the
# installed entry passes desktop-file-validate and is in the manifest.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
appdir="$(sed -n 's/^ZARV_INSTALL_APPDIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ -n "$appdir" ] || fail "no ZARV_INSTALL_APPDIR in $build/CMakeCache.txt"
# Where the last install put the entry, as its manifest lists it.
installed_entry() {
  local listed
  listed="$(cat "$build/install_manifest_desktop_entry.txt")"
  case "$listed" in
  "$1"/*/applications/zarv-desktop.desktop) printf '%s\n' "$listed" ;;
  *) fail "the manifest lists '$listed', not an entry under $1" ;;
  esac
}

check() {
  local entry="$1" expected="$2"
  [ -f "$entry" ] || fail "no entry at $entry"
  local exec
  exec="$(sed -n 's/^Exec=//p' "$entry")"
  [ "$exec" = "$expected" ] || fail "Exec=$exec, expected Exec=$expected"
  local report
  report="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate: $report"
  # Everything else is the entry of the source tree.
  diff <(grep -v '^Exec=' "$entry") <(grep -v '^Exec=' "$(dirname "$0")/../../resources/desktop/zarv-desktop.desktop") ||
    fail "the installed entry differs beyond Exec"
}

# A prefix of one's own with a blank, a quote, a dollar, a backquote.
prefix="$work/my prefix/it's \$HOME \"q\" \`x\`"
cmake --install "$build" --prefix "$prefix" --component desktop_entry >"$work/said"
# The quoting rule escapes " ` $ \ with a backslash, the string rule doubles
# the backslash.
quoted="$work/my prefix/it's \\\\\$HOME \\\\\"q\\\\\" \\\\\`x\\\\\`/$appdir/zarv-desktop"
entry="$(installed_entry "$prefix")"
check "$entry" "\"$quoted\""
# A desktop's own reading of the entry (GLib's, as menus read it) starts the
# program at that path.
mkdir -p "$prefix/$appdir"
printf '#!/bin/sh\nprintf %%s "$0" >"%s/started"\n' "$work" >"$prefix/$appdir/zarv-desktop"
chmod +x "$prefix/$appdir/zarv-desktop"
gio launch "$entry" || fail "gio launch refused the entry"
for _ in $(seq 1 600); do
  [ ! -s "$work/started" ] || break
  sleep 0.1
done
[ "$(cat "$work/started" 2>/dev/null)" = "$prefix/$appdir/zarv-desktop" ] ||
  fail "the menu's launch started '$(cat "$work/started" 2>/dev/null)'"

# A per cent sign is written %% (a field code's mark otherwise).
cmake --install "$build" --prefix "$work/100%" --component desktop_entry >/dev/null
check "$(installed_entry "$work/100%")" "\"$work/100%%/$appdir/zarv-desktop\""

# A package's staging folder: the entry names the program where it will be.
DESTDIR="$work/stage" cmake --install "$build" --prefix "/opt/zarv desktop" --component desktop_entry >/dev/null
check "$(installed_entry "$work/stage/opt/zarv desktop")" "\"/opt/zarv desktop/$appdir/zarv-desktop\""
echo "desktop entry: ok"
