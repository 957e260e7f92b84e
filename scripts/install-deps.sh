#!/usr/bin/env bash
# Installs every build, run and test dependency of Zarv Desktop from Debian 12 packages:
# the libraries it builds on, the programs it runs on a user's machine
# (ping, ip, gsettings, dbus-send, pkexec, getcap, xdg-open), the programs the
# tests and scripts run (python3, openssl, sshd, gnome-keyring, Xvfb,
# ImageMagick) and clang with its fuzzing runtime for the fuzz targets.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  cmake ninja-build g++ lld pkg-config ccache \
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev qcoro-qt6-dev \
  libqt6sql6-sqlite qtkeychain-qt6-dev libsecret-1-0 \
  libzxing-dev libqrencode-dev libssh-dev libssl-dev libfontconfig-dev libgtest-dev libgmock-dev \
  nlohmann-json3-dev libbenchmark-dev \
  xvfb xauth imagemagick x11-apps fonts-inter fonts-noto-cjk fonts-dejavu-core fonts-noto-core \
  dbus dbus-x11 gnome-keyring openssh-server libcap2-bin pkexec \
  libglib2.0-bin gsettings-desktop-schemas iproute2 procps \
  libxdamage-dev \
  openssl iputils-ping xdg-utils clang libclang-rt-14-dev python3
