#!/usr/bin/env bash
# Removes what scripts/install.sh installed under a prefix (default
# /usr/local):
#
#   bash scripts/uninstall.sh [prefix]
#
# Every file in build/install_manifest.txt (one path a line) that lies under
# the prefix goes, then the folders the install made (build/install_folders.txt,
# and the program's own folder) once they are empty; a folder that holds
# something else stays. A relative prefix is taken from the current folder.
# Removing runs through sudo only when a folder involved is not the user's
# to write, as the install did. The user's own data (stores, log, keyring
# entries, autostart entry) is left alone: the README says where it is.
set -euo pipefail
CALLER_DIR="$PWD"
cd "$(dirname "$0")/.."
REPO="$PWD"
PREFIX="${1:-/usr/local}"
[[ "$PREFIX" = /* ]] || PREFIX="$CALLER_DIR/$PREFIX"
while [ "$PREFIX" != / ] && [[ "$PREFIX" = */ ]]; do PREFIX="${PREFIX%/}"; done
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
[[ "$BUILD_DIR" = /* ]] || BUILD_DIR="$REPO/$BUILD_DIR"
MANIFEST="$BUILD_DIR/install_manifest.txt"
FOLDERS="$BUILD_DIR/install_folders.txt"

if [ ! -f "$MANIFEST" ]; then
  echo "uninstall.sh: $MANIFEST is missing: nothing tells what was installed." >&2
  echo "Run it in the tree that installed (with the same ZARV_BUILD_DIR)." >&2
  exit 1
fi
under_prefix() {
  [ "$PREFIX" = / ] || [[ "$1" = "$PREFIX"/* ]]
}

files=()
elsewhere=""
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  if under_prefix "$path"; then
    files+=("$path")
  elif [ -z "$elsewhere" ]; then
    elsewhere="$path"
  fi
done <"$MANIFEST"
if [ "${#files[@]}" -eq 0 ]; then
  echo "uninstall.sh: the last install from this tree put nothing under $PREFIX." >&2
  [ -z "$elsewhere" ] || echo "It installed, for example, $elsewhere: give that install's prefix." >&2
  exit 1
fi

# The folders to remove once empty, the deepest first.
appdir="lib/zarv-desktop"
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  appdir="$(sed -n 's/^ZARV_INSTALL_APPDIR:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
  appdir="${appdir:-lib/zarv-desktop}"
fi
[[ "$appdir" = /* ]] || appdir="$PREFIX/$appdir"
# The prefix itself and the folders above it count when the install made
# them.
folders=()
while IFS= read -r folder; do
  if [ -n "$folder" ] && { under_prefix "$folder" || [[ "$PREFIX/" = "$folder"/* ]]; }; then
    folders+=("$folder")
  fi
done < <({
  [ ! -f "$FOLDERS" ] || cat "$FOLDERS"
  echo
  [ ! -d "$appdir" ] || find "$appdir" -type d
} | LC_ALL=C sort -ru)

# Root is needed when a file or folder to remove sits in a folder the user
# may not write.
SUDO=()
if [ "$(id -u)" != 0 ]; then
  needs_root=0
  for path in "${files[@]}" "${folders[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      parent="${path%/*}"
      [ -w "${parent:-/}" ] || { needs_root=1; break; }
    fi
  done
  if [ "$needs_root" = 1 ]; then
    how="uninstall.sh: $(id -un) cannot remove files under $PREFIX, so this needs root"
    also="Run it as root:
  bash $(printf '%q' "$REPO/scripts/uninstall.sh") $(printf '%q' "$PREFIX")"
    source "$REPO/scripts/as-root.sh"
    need_sudo "$how" "$also"
  fi
fi

"${SUDO[@]}" rm -f -- "${files[@]}"
kept=()
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  if [ -z "$(find "$folder" -mindepth 1 -maxdepth 1 -print -quit)" ]; then
    "${SUDO[@]}" rmdir -- "$folder"
  else
    kept+=("$folder")
  fi
done
echo "uninstall.sh: removed Zarv Desktop from $PREFIX (${#files[@]} files)"
if [ "${#kept[@]}" -gt 0 ]; then
  echo "These folders hold what the install did not put there, so they stay:"
  printf '  %s\n' "${kept[@]}"
fi
