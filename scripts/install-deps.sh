#!/usr/bin/env bash
# Installs Zarv Desktop's dependencies from Debian 12 packages.
#
#   bash scripts/install-deps.sh            what the application needs to build and run
#   bash scripts/install-deps.sh --tests    that, and what the tests, benchmarks,
#                                           fuzzing and screenshots add
#
# The application's part: the compiler and build tools, the libraries it builds
# on, its fonts, Qt's own translations, the flag pictures, and the programs it
# runs on a user's machine (ping, ip, gsettings, dbus-send, pkexec, getcap,
# xdg-open). The tests' part: GoogleTest and the benchmark library, the programs
# the tests and scripts run (python3, openssl, sshd, gnome-keyring, Xvfb,
# ImageMagick) and clang with its fuzzing runtime for the fuzz targets. On a
# desktop with systemd, installing openssh-server starts an SSH server: the
# application's command does not install it.
set -euo pipefail
app=(
  cmake ninja-build g++ lld pkg-config ccache
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev qcoro-qt6-dev
  libqt6sql6-sqlite qtkeychain-qt6-dev libsecret-1-0
  libzxing-dev libqrencode-dev libssh-dev libssl-dev libfontconfig-dev nlohmann-json3-dev libcap-dev
  fonts-inter fonts-noto-cjk fonts-dejavu-core fonts-noto-core
  qt6-translations-l10n famfamfam-flag-png
  dbus libcap2-bin pkexec libglib2.0-bin gsettings-desktop-schemas iproute2 procps
  iputils-ping xdg-utils
)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick x11-apps dbus-x11 gnome-keyring openssh-server
  libxdamage-dev openssl clang libclang-rt-14-dev python3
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
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
