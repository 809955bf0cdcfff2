#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sanitizer runs: the unit tests and the VST3's state reading under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the concurrency tests under ThreadSanitizer. Each has its own build tree
# (build-asan, build-tsan).
# Usage: tools/sanitize.sh [address|thread]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="$(pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

# -O1 with line tables: readable reports at a fraction of the compile time of a full debug build. The
# artwork program of the main tree is reused when it is there (a build tool needs no sanitizer).
artwork=build/tools/artwork/trivelle-artwork_artefacts/Release/trivelle-artwork
configure() {
    local dir=$1 kind=$2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        local reuse=()
        [ -x "$artwork" ] && reuse=(-DTRIVELLE_ARTWORK_TOOL="$(pwd)/$artwork")
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
            -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTRIVELLE_SANITIZE="$kind" "${reuse[@]}" >/dev/null
    fi
}

# Only targets that exist in this tree are built.
existing_targets() {
    local dir=$1; shift
    local available
    available=$(cmake --build "$dir" --target help | awk '{print $2}')
    for t in "$@"; do
        if printf '%s\n' "$available" | grep -qx "$t"; then
            printf '%s ' "$t"
        fi
    done
}

for kind in "${kinds[@]}"; do
    case "$kind" in
    address)
        dir=build-asan
        configure "$dir" address
        # vst3_state_tests drives the VST3 built in this tree (its wrapper is one more source on the shared
        # code): damaged state chunks through the plug-in's own state reading, under the sanitizers.
        targets=$(existing_targets "$dir" dsp_tests processor_tests ui_tests editor_tests render_tests vst3_state_tests)
        # shellcheck disable=SC2086
        cmake --build "$dir" -j"$jobs" --target $targets
        export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$(pwd)/tools/ubsan.supp"
        for t in $targets; do
            echo "== ASan+UBSan: $t"
            # From the tests' folder, where ctest runs them too (the UI tests write their images there).
            (cd "$dir/tests" && "./$t" --gtest_brief=1)
        done
        ;;
    thread)
        dir=build-tsan
        configure "$dir" thread
        targets=$(existing_targets "$dir" processor_tests editor_tests)
        # shellcheck disable=SC2086
        cmake --build "$dir" -j"$jobs" --target $targets
        export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tools/tsan.supp"
        for t in $targets; do
            echo "== TSan: $t"
            (cd "$dir/tests" && "./$t" --gtest_brief=1 --gtest_filter='*Concurren*:*Thread*:RealTime*:Determinism*')
        done
        ;;
    *)
        echo "sanitize: unknown kind $kind" >&2
        exit 2
        ;;
    esac
done
