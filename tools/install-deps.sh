#!/bin/sh
# Installs the Debian packages the build needs. As root it installs what is
# missing; as anyone else it prints the one apt-get line to run.
set -e
need_arch=""
pkgs="cmake ninja-build g++ g++-multilib gcc-multilib python3 libgtest-dev libgmock-dev libmbedtls-dev libmbedtls-dev:i386 zlib1g-dev dosfstools mtools libnbd-bin python3-libnbd qemu-utils"
missing=""
for p in $pkgs; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if ! dpkg --print-foreign-architectures | grep -q i386; then
  need_arch=yes
fi
[ -z "$missing" ] && [ -z "$need_arch" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  [ -n "$need_arch" ] && dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "Tarvik needs these packages; run:"
  echo "  sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y$missing"
  exit 1
fi
