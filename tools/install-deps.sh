#!/usr/bin/env bash
# Installs the Debian packages that building and playing velmora need, when they are missing.
# With --tests, also what the tests, the benchmarks and CI use. With --web, also what the web
# page's build (emscripten), its browser test and its benchmark (node, npm, chromium) use. With
# --windows, also what the Windows build (mingw-w64, GoogleTest's sources, nsis) and its checks
# under wine on an X server of their own use.
set -euo pipefail
packages=(cmake g++ make pkg-config libsdl2-dev libgif-dev libx11-dev libxrandr-dev libxinerama-dev libspng-dev)
for option in "$@"; do
    case "$option" in
    --tests)
        packages+=(googletest libgtest-dev libbenchmark-dev ncompress xvfb xauth imagemagick clang-format
            man-db desktop-file-utils libxml2-utils dpkg-dev file xscreensaver xsecurelock
            clang libclang-rt-14-dev debhelper lintian appstream xserver-xephyr)
        ;;
    --web)
        packages+=(emscripten node-acorn chromium python3)
        # A node from elsewhere brings its own npm, which Debian's npm package would clash with.
        command -v node >/dev/null || packages+=(nodejs)
        command -v npm >/dev/null || packages+=(npm)
        ;;
    --windows)
        packages+=(g++-mingw-w64-x86-64 googletest nsis wine wine64 xvfb xdotool imagemagick)
        ;;
    *)
        echo "usage: $0 [--tests] [--web] [--windows]" >&2
        exit 2
        ;;
    esac
done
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
