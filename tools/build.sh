#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds everything (plug-in formats, tests, benchmarks, tools) into ./build.
# Usage: tools/build.sh [extra cmake --build arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

# Paths inside the tree are hashed relative to it, so a fresh clone elsewhere reuses the compile cache.
export CCACHE_BASEDIR="$(pwd)"

jobs=$(nproc 2>/dev/null || echo 2)
# Ninja: it schedules the whole tree at once and keeps a log of what each step cost (build/.ninja_log).
# A tree configured by another generator starts again.
if [ -f build/CMakeCache.txt ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build/CMakeCache.txt; then
    rm -rf build
fi
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build -j"$jobs" "$@"
