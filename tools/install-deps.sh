#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build and the checks need; skips apt entirely when all are present.
# Usage: tools/install-deps.sh [--list]   (--list prints the package names, one a line, and installs nothing)
# tools/check-deps.sh proves this list against the build: add a package here when the build or a script
# starts to use a file from it.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git patch
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libx11-dev
    libsndfile1-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    fonts-inter fonts-noto-mono
    libhwy-dev libflac-dev
    xvfb xauth imagemagick
    lilv-utils lv2-dev sordi liblilv-dev
    qemu-user
    help2man dpkg-dev file lintian
    clang libclang-rt-14-dev llvm lld
)

if [ "${1:-}" = "--list" ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi

echo "install-deps: installing ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
