#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures a sanitizer build tree once: build-asan (clang, AddressSanitizer + UndefinedBehaviorSanitizer,
# with libFuzzer's coverage feedback, so the fuzz targets share its objects) or build-tsan
# (ThreadSanitizer). Prints the tree's folder. Used by tools/sanitize.sh and tools/fuzz.sh.
# Usage: tools/sanitizer-tree.sh address|thread
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
address) dir=build-asan compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
thread) dir=build-tsan compilers=() ;;
*)
    echo "sanitizer-tree: unknown kind ${1:-} (address or thread)" >&2
    exit 2
    ;;
esac

# A tree configured with another compiler (the address tree was once built with g++) or another generator
# starts again.
if [ -f "$dir/CMakeCache.txt" ] && [ ${#compilers[@]} -gt 0 ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
fi
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
fi

# -O1 with line tables: readable reports at a fraction of the compile time of a full debug build. The
# artwork program of the main tree is reused when it is there (a build tool needs no sanitizer).
# Neither tree builds the validator or the hosting tests, so the framework is compiled without its plug-in
# hosting; the modules that only the Standalone reaches (devices, the audio and GUI extras) are compiled
# without optimisation: no test or fuzz target runs their code, and they compile faster.
# A tree configured before these settings is configured again (its objects are rebuilt as needed).
if [ ! -f "$dir/CMakeCache.txt" ] || ! grep -q '^TRIVELLE_FRAMEWORK_HOSTING:BOOL=OFF$' "$dir/CMakeCache.txt"; then
    export CCACHE_BASEDIR="$(pwd)"
    artwork=build/tools/artwork/trivelle-artwork
    reuse=()
    [ -x "$artwork" ] && reuse=(-DTRIVELLE_ARTWORK_TOOL="$(pwd)/$artwork")
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTRIVELLE_SANITIZE="$1" "${compilers[@]}" \
        -DTRIVELLE_FRAMEWORK_HOSTING=OFF "-DTRIVELLE_UNOPTIMISED_MODULES=juce_audio_devices;juce_audio_utils;juce_gui_extra" \
        "${reuse[@]}" >/dev/null
fi
echo "$dir"
