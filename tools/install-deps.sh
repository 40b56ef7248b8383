#!/usr/bin/env bash
# Installs the Debian packages that building and testing velmora need, when they are missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libsdl2-dev googletest libgtest-dev libbenchmark-dev
          ncompress xvfb xauth clang-format)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "velmora: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
