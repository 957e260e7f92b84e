#!/usr/bin/env bash
# Installs what the application needs, builds it and installs it under a
# prefix (default /usr/local):
#
#   bash scripts/install.sh [prefix]
#
# The program and its helpers go to <prefix>/lib/zarv-desktop/, a link to
# <prefix>/bin/zarv-desktop, the desktop entry and the icon under
# <prefix>/share/; build/install_manifest.txt lists every file installed
# and build/install_folders.txt the folders the install made, which
# scripts/uninstall.sh removes with the files. A relative prefix is taken
# from the current folder. The install step runs
# through sudo only when the prefix is not the user's to write (as for
# /usr/local); whether that works is checked before the build, which takes a
# while, so that a missing sudo stops the script at once.
set -euo pipefail
CALLER_DIR="$PWD"
cd "$(dirname "$0")/.."
REPO="$PWD"
PREFIX="${1:-/usr/local}"
[[ "$PREFIX" = /* ]] || PREFIX="$CALLER_DIR/$PREFIX"
BUILD_DIR="${ZARV_BUILD_DIR:-build}"
[[ "$BUILD_DIR" = /* ]] || BUILD_DIR="$REPO/$BUILD_DIR"

# The nearest folder that exists at or above a path.
existing_folder() {
  local path="$1"
  while [ ! -e "$path" ] && [ "$path" != / ]; do path="$(dirname "$path")"; done
  printf '%s\n' "$path"
}

# Whether this user can install under the prefix: every folder the install
# writes into, or the nearest one above it that exists, is a folder the user
# may write, and so is everything of an earlier install it would overwrite.
prefix_is_writable() {
  local appdir=lib/zarv-desktop
  if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
    appdir="$(sed -n 's/^ZARV_INSTALL_APPDIR:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
    appdir="${appdir:-lib/zarv-desktop}"
  fi
  local folder
  for folder in "$appdir" bin share/applications share/icons/hicolor/scalable/apps; do
    folder="$(existing_folder "$PREFIX/$folder")"
    [ -d "$folder" ] && [ -w "$folder" ] && [ -x "$folder" ] || return 1
  done
  local earlier=()
  for folder in "$appdir" share/applications/zarv-desktop.desktop share/icons/hicolor/scalable/apps/zarv-desktop.svg; do
    [ ! -e "$PREFIX/$folder" ] || earlier+=("$PREFIX/$folder")
  done
  [ "${#earlier[@]}" -eq 0 ] || [ -z "$(find "${earlier[@]}" ! -type l ! -writable -print -quit 2>&1)" ]
}

SUDO=()
if [ "$(id -u)" != 0 ] && ! prefix_is_writable; then
  how="install.sh: $(id -un) cannot write under $PREFIX, so the install step needs root"
  also="Either install under a prefix of your own, for example
  bash $(printf '%q' "$REPO/scripts/install.sh") ~/.local
or build as yourself and install as root:
  cd $(printf '%q' "$REPO") && ZARV_BUILD_TARGETS=zarv-app bash scripts/build.sh
  cmake --install $(printf '%q' "$BUILD_DIR") --prefix $(printf '%q' "$PREFIX")    # as root"
  source "$REPO/scripts/as-root.sh"
  need_sudo "$how" "$also"
fi

if [ "${ZARV_SKIP_DEPS:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi
ZARV_BUILD_DIR="$BUILD_DIR" ZARV_BUILD_TARGETS=zarv-app bash scripts/build.sh

# The folders this install makes: those missing on the way to where it puts
# files, and all of the program's own folder. Those an earlier install made
# and that are still there stay on the list.
appdir="$(sed -n 's/^ZARV_INSTALL_APPDIR:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
appdir="${appdir:-lib/zarv-desktop}"
[[ "$appdir" = /* ]] || appdir="$PREFIX/$appdir"
made=()
for folder in "$appdir" "$PREFIX/bin" "$PREFIX/share/applications" "$PREFIX/share/icons/hicolor/scalable/apps"; do
  while [ ! -e "$folder" ] && [ "$folder" != / ]; do
    made+=("$folder")
    folder="$(dirname "$folder")"
  done
done
FOLDERS="$BUILD_DIR/install_folders.txt"
if [ -f "$FOLDERS" ]; then
  while IFS= read -r folder || [ -n "$folder" ]; do
    [ -z "$folder" ] || [ ! -d "$folder" ] || made+=("$folder")
  done <"$FOLDERS"
fi
"${SUDO[@]}" cmake --install "$BUILD_DIR" --prefix "$PREFIX"
{
  [ "${#made[@]}" -eq 0 ] || printf '%s\n' "${made[@]}"
  find "$appdir" -type d
} | LC_ALL=C sort -u >"$FOLDERS"
