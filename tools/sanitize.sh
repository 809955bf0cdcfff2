#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sanitizer runs: the unit tests and the VST3's state reading under AddressSanitizer +
# UndefinedBehaviorSanitizer; the fuzz targets in the same tree (each replays its seeds and regressions
# through ctest, then fuzzes for FUZZ_SECONDS, default 60); the concurrency tests under ThreadSanitizer.
# Each sanitizer has its own build tree (build-asan, built with clang, and build-tsan; see
# tools/sanitizer-tree.sh).
# Usage: tools/sanitize.sh [address|fuzz|thread]...   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="$(pwd)"
# The sanitizer trees keep line tables, which would tie each cached object to the folder of its clone.
export CCACHE_NOHASHDIR=true
jobs=$(nproc 2>/dev/null || echo 2)
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address fuzz thread)

# Only targets that exist in this tree are built.
existing_targets() {
    local dir=$1; shift
    local available
    # Make lists "... target", Ninja "target: phony".
    available=$(cmake --build "$dir" --target help | awk '$1 == "..." { print $2; next } { sub(/:$/, "", $1); print $1 }')
    for t in "$@"; do
        # A here-string, not a pipe: grep -q leaves at the first match, and under pipefail the writer it
        # leaves behind would fail the test on a long list.
        if grep -qx -- "$t" <<<"$available"; then
            printf '%s ' "$t"
        fi
    done
}

# run_sharded DIR LABEL PROGRAM...: runs each test program of DIR/tests in as many shards as there are
# cores (GoogleTest's sharding: every test runs in exactly one shard), that many shards at a time, from the
# tests' folder, where ctest runs them too (the UI tests write their images there). Prints each shard's
# summary as it ends, and the whole output of a shard that fails; fails if any shard did.
run_sharded() {
    local dir=$1 label=$2
    shift 2
    local logs running=0 status=0 t i
    local -A shard_of=()
    logs=$(mktemp -d)
    for t in "$@"; do
        for ((i = 0; i < jobs; i++)); do
            if [ "$running" -ge "$jobs" ]; then
                shard_ended || status=1
            fi
            (cd "$dir/tests" && GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i exec "./$t" --gtest_brief=1) \
                >"$logs/$t.$i" 2>&1 &
            shard_of[$!]=$t.$i
            running=$((running + 1))
        done
    done
    while [ "$running" -gt 0 ]; do
        shard_ended || status=1
    done
    rm -rf "$logs"
    return $status
}

# Waits for one shard of run_sharded (whose variables it uses) and reports it.
shard_ended() {
    local pid code=0
    wait -n -p pid "${!shard_of[@]}" || code=$?
    local name=${shard_of[$pid]}
    unset "shard_of[$pid]"
    running=$((running - 1))
    echo "== $label: ${name%.*}, shard $((${name##*.} + 1)) of $jobs: $(tail -n 1 "$logs/$name")"
    if [ "$code" -ne 0 ]; then
        echo "== $label: ${name%.*} FAILED (exit $code):"
        cat "$logs/$name"
        return 1
    fi
}

for kind in "${kinds[@]}"; do
    case "$kind" in
    address)
        dir=$(tools/sanitizer-tree.sh address)
        # vst3_state_tests drives the VST3 built in this tree (its wrapper is one more source on the shared
        # code): damaged state chunks through the plug-in's own state reading, under the sanitizers.
        # The longest first, so that the shards end together.
        targets=$(existing_targets "$dir" render_tests dsp_tests processor_tests editor_tests ui_tests vst3_state_tests)
        # The fuzz targets are built here too (same tree), so that the fuzz stage only fuzzes.
        # shellcheck disable=SC2086
        cmake --build "$dir" -j"$jobs" --target $targets $(existing_targets "$dir" fuzz_targets)
        # Leaks are failures here too: clang's LeakSanitizer finds none in these tests.
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$(pwd)/tools/ubsan.supp"
        export LSAN_OPTIONS="suppressions=$(pwd)/tools/lsan.supp"
        # shellcheck disable=SC2086
        run_sharded "$dir" ASan+UBSan $targets
        ;;
    fuzz)
        dir=$(tools/sanitizer-tree.sh address)
        cmake --build "$dir" -j"$jobs" --target fuzz_targets
        echo "== Fuzz targets: seeds and regressions"
        (cd "$dir" && ctest -L fuzz -j"$jobs" --output-on-failure)
        # As many targets at once as there are cores; each prints its figures when it ends.
        targets=$(cd "$dir/tests/fuzz" && ls fuzz_*.options | sed -e 's/^fuzz_//' -e 's/\.options$//' -e 's/_/-/g')
        echo "== Fuzz, ${FUZZ_SECONDS:-60} s each: $(echo $targets)"
        printf '%s\n' $targets | FUZZ_PREBUILT=1 FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10} xargs -P"$jobs" -I{} tools/fuzz.sh {} "${FUZZ_SECONDS:-60}"
        ;;
    thread)
        dir=$(tools/sanitizer-tree.sh thread)
        targets=$(existing_targets "$dir" concurrency_tests)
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
