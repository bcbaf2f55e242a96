#!/usr/bin/env bash
# Installs, idempotently and only what is missing, every Debian package the
# builds, tests, benchmarks and fuzzers need. Run as root (CI runs as root).
set -euo pipefail

need=(cmake g++ make ninja-build libgtest-dev libgmock-dev libbenchmark-dev
      g++-multilib mingw-w64 wine wine64 libstb-dev libyuv-dev libpixman-1-dev
      clang libclang-rt-14-dev python3)
need32=(wine32:i386)

missing=()
for p in "${need[@]}" "${need32[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
