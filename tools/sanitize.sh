#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sanitizer runs: the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency
# tests under ThreadSanitizer. Each has its own build tree (build-asan, build-tsan).
# Usage: tools/sanitize.sh [address|thread]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="$(pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

configure() {
    local dir=$1 kind=$2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRIVELLE_SANITIZE="$kind" >/dev/null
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
        targets=$(existing_targets "$dir" dsp_tests processor_tests ui_tests editor_tests render_tests)
        # shellcheck disable=SC2086
        cmake --build "$dir" -j"$jobs" --target $targets
        export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        for t in $targets; do
            echo "== ASan+UBSan: $t"
            "$dir/tests/$t" --gtest_brief=1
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
            "$dir/tests/$t" --gtest_brief=1 --gtest_filter='*Concurren*:*Thread*:RealTime*:Determinism*'
        done
        ;;
    *)
        echo "sanitize: unknown kind $kind" >&2
        exit 2
        ;;
    esac
done
