#!/usr/bin/env bash
# Installs Zarv Desktop's dependencies from Debian 12 packages.
#
#   bash scripts/install-deps.sh            what the application needs to build and run
#   bash scripts/install-deps.sh --tests    that, and what the tests, benchmarks,
#                                           fuzzing and screenshots add
#
# The application's part: the compiler and build tools, the libraries it builds
# on, its fonts (a colour emoji font among them, for the flags in node names),
# Qt's own translations, the flag pictures, and the programs it runs on a
# user's machine (ping, ip, gsettings, dbus-send, pkexec, xdg-open).
# The tests' part: GoogleTest and the benchmark library, the programs the tests
# and scripts run (python3, openssl, sshd, gnome-keyring, Xvfb, xclip, ImageMagick,
# desktop-file-validate) and clang with its fuzzing runtime for the fuzz
# targets. On a desktop with systemd, installing openssh-server starts an SSH
# server: the application's command does not install it.
#
# Only packages that are not installed yet are installed, and nothing is run
# as root when every package is there already. Otherwise it needs root: run as
# root, or as a user who may use sudo; without sudo it names the command to
# run as root and stops before anything else.
set -euo pipefail
app=(
  cmake ninja-build g++ lld pkg-config ccache
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev qcoro-qt6-dev
  libqt6sql6-sqlite libsqlite3-dev qtkeychain-qt6-dev libsecret-1-0
  libzxing-dev libqrencode-dev libssh-dev libssl-dev libfontconfig-dev libxcb1-dev nlohmann-json3-dev libcap-dev
  fonts-inter fonts-noto-cjk fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji
  qt6-translations-l10n iso-flags-svg
  dbus pkexec libglib2.0-bin gsettings-desktop-schemas iproute2 procps
  iputils-ping xdg-utils
)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xclip imagemagick x11-apps dbus-x11 gnome-keyring openssh-server
  libxdamage-dev openssl clang libclang-rt-14-dev python3 desktop-file-utils
)
packages=("${app[@]}")
case "${1:-}" in
"") ;;
--tests) packages+=("${tests[@]}") ;;
*)
  echo "install-deps.sh: unknown argument '$1' (none, or --tests)" >&2
  exit 2
  ;;
esac
if ! command -v dpkg-query >/dev/null; then
  echo "install-deps.sh: dpkg-query is missing: this script installs Debian 12 packages." >&2
  echo "Install these (or your system's equivalents) yourself, then set ZARV_SKIP_DEPS=1:" >&2
  echo "  ${packages[*]}" >&2
  exit 1
fi
# A package counts when dpkg has it installed and configured ("ii", or "hi"
# when held), without an error flag; one dpkg has never heard of prints
# nothing here (and a message on standard error).
installed="$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 ~ /^.i$/ { print $1 }' || true)"
missing=()
for package in "${packages[@]}"; do
  grep -qxF -- "$package" <<<"$installed" || missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps.sh: all ${#packages[@]} packages are installed"
  exit 0
fi
source "$(dirname "$0")/as-root.sh"
apt_install_missing install-deps.sh "${missing[@]}"
