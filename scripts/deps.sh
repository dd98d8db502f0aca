#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Safe to run again.
set -euo pipefail
packages=(
  cmake make g++ clang libclang-rt-14-dev clang-format pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libwxgtk3.2-dev libx11-dev xvfb xauth
  libglib2.0-dev libglib2.0-bin dbus-daemon xdotool
  libfuse3-dev fuse3
  fdisk procps
  libewf-dev libsmraw-dev libvmdk-dev libvhdi-dev libqcow-dev libbfio-dev zlib1g-dev libssl-dev
  nlohmann-json3-dev
  ewf-tools qemu-utils
  time
  sleuthkit hashdeep
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Passed through env: sudo drops the caller's environment.
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
