#!/usr/bin/env bash
# scripts/uninstall.sh against an install record as scripts/install.sh leaves
# it, under a prefix with blanks in its path: every file goes, and so does
# every folder the install made, the prefix included; a folder that also
# holds another program's file stays with that file; a prefix the record
# does not name is refused and nothing is touched.
set -euo pipefail
repo="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  find "$work" >&2
  exit 1
}

prefix="$work/my apps/pre fix"
build="$work/build"
mkdir -p "$build" "$work/my apps"
files=(
  "lib/zarv-desktop/zarv-desktop"
  "lib/zarv-desktop/libexec/zarv-core-guard"
  "lib/zarv-desktop/data/zarv_assets/assets/flags/svg/a b.svg"
  "bin/zarv-desktop"
  "share/applications/zarv-desktop.desktop"
  "share/icons/hicolor/scalable/apps/zarv-desktop.svg"
)
: >"$build/install_manifest.txt"
for file in "${files[@]}"; do
  mkdir -p "$(dirname "$prefix/$file")"
  echo x >"$prefix/$file"
  printf '%s\n' "$prefix/$file" >>"$build/install_manifest.txt"
done
# The install made the prefix's folders; "my apps" was there before.
find "$prefix" -type d >"$build/install_folders.txt"
# Another program's entry, added after the install.
echo x >"$prefix/share/applications/other.desktop"

# A prefix the record does not name.
if ZARV_BUILD_DIR="$build" bash "$repo/scripts/uninstall.sh" "$work/elsewhere" 2>"$work/refused"; then
  fail "an uninstall under another prefix succeeded"
fi
grep -q "give that install's prefix" "$work/refused" || fail "the refusal does not name the way out: $(cat "$work/refused")"
[ -f "$prefix/bin/zarv-desktop" ] || fail "a refused uninstall removed a file"

# A relative prefix with a trailing slash, from the folder above it.
(cd "$work/my apps" && ZARV_BUILD_DIR="$build" bash "$repo/scripts/uninstall.sh" "pre fix/") >"$work/said"
grep -q "share/applications" "$work/said" || fail "the folder kept is not named: $(cat "$work/said")"

left="$(cd "$work/my apps" && find . | LC_ALL=C sort | tr '\n' ' ')"
expected=". ./pre fix ./pre fix/share ./pre fix/share/applications ./pre fix/share/applications/other.desktop "
[ "$left" = "$expected" ] || fail "left behind: '$left', expected '$expected'"

# Without the other program's file, nothing the install made stays.
rm "$prefix/share/applications/other.desktop"
for file in "${files[@]}"; do
  mkdir -p "$(dirname "$prefix/$file")"
  echo x >"$prefix/$file"
done
ZARV_BUILD_DIR="$build" bash "$repo/scripts/uninstall.sh" "$prefix" >/dev/null
[ -z "$(ls -A "$work/my apps")" ] || fail "left behind: $(find "$work/my apps")"
echo "uninstall: ok"
