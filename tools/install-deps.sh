#!/usr/bin/env bash
# Installs the Debian packages that building and playing velmora need, when they are missing.
# With --tests, also what the tests, the benchmarks and CI use.
set -euo pipefail
packages=(cmake g++ make pkg-config libsdl2-dev libgif-dev)
if [ "${1:-}" = "--tests" ]; then
    packages+=(googletest libgtest-dev libbenchmark-dev ncompress xvfb xauth imagemagick clang-format
        man-db desktop-file-utils libxml2-utils dpkg-dev file clang libclang-rt-14-dev)
fi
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
