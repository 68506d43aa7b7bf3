#!/usr/bin/env bash
# Installs what the launcher, its tools and its tests need (Debian 12), skipping what is there.
set -euo pipefail

PACKAGES=(
  g++ make cmake pkg-config git
  qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev
  libssl-dev openssl libzip-dev libcpp-httplib-dev libx11-dev
  libgtest-dev libgmock-dev
  ffmpeg zip unzip
  xvfb xauth fonts-dejavu-core twm xfonts-base xfonts-75dpi trayer xdotool
  xclip xfce4-settings dbus-daemon
  python3 python3-cryptography iproute2
  mingw-w64 wine wine64 osslsigncode googletest nsis
  clang-14 clang-format-14 libfuzzer-14-dev libclang-rt-14-dev dpkg-dev file
  gdb
  lintian devscripts appstream desktop-file-utils
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
