#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes one target: builds it in the sanitizer tree (build-asan), then runs it with its limits
# (tests/fuzz/CMakeLists.txt) on its seeds, its kept corpus and its regressions for SECONDS (default 600);
# with 0, only replays them. The inputs found along the way collect in build-asan/fuzz-corpus/TARGET and
# seed the next run. Exits non-zero on any finding (crash, sanitizer report, leak, out-of-memory,
# timeout) and names the input, left in build-asan/fuzz-findings/TARGET/: once fixed, keep it under
# tests/fuzz/regressions/TARGET/ so ctest replays it.
# Usage: tools/fuzz.sh input|state|options|vst3-state [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
seconds=${2:-600}
case "$target" in
input | state | options | vst3-state) ;;
*)
    echo "usage: tools/fuzz.sh input|state|options|vst3-state [SECONDS]" >&2
    exit 2
    ;;
esac
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
    echo "fuzz: SECONDS must be a whole number, not \"$seconds\"" >&2
    exit 2
fi

export CCACHE_BASEDIR="$(pwd)"
# The sanitizer trees keep line tables, which would tie each cached object to the folder of its clone.
export CCACHE_NOHASHDIR=true
jobs=$(nproc 2>/dev/null || echo 2)
dir=$(tools/sanitizer-tree.sh address)
program=fuzz_${target//-/_}
fuzz="$dir/tests/fuzz"
# Configuring the tree writes each target's options file, so its presence says the target exists.
if [ ! -f "$fuzz/$program.options" ]; then
    echo "fuzz: $dir has no target $program" >&2
    exit 2
fi
# FUZZ_PREBUILT=1: the caller built it (tools/sanitize.sh runs several at once in one tree).
[ "${FUZZ_PREBUILT:-0}" = 1 ] || cmake --build "$dir" -j"$jobs" --target "$program" >/dev/null

mapfile -t limits <"$fuzz/$program.options"
# FUZZ_TIMEOUT=N: a looser time limit per input than the target's own (tools/sanitize.sh uses it so that a
# busy CI machine does not count as a slow reader; the long runs hold the real limit).
[ -z "${FUZZ_TIMEOUT:-}" ] || limits+=("-timeout=$FUZZ_TIMEOUT")
# shellcheck disable=SC1091
source "$fuzz/fuzz.env"
corpora=("$fuzz/seeds/$target")
for kept in "tests/fuzz/corpus/$target" "tests/fuzz/regressions/$target"; do
    [ -d "$kept" ] && corpora+=("$kept")
done

findings="$dir/fuzz-findings/$target"
mkdir -p "$findings"
if [ "$seconds" -eq 0 ]; then
    run=("$fuzz/$program" "${limits[@]}" -runs=0 -artifact_prefix="$findings/" "${corpora[@]}")
else
    work="$dir/fuzz-corpus/$target"
    mkdir -p "$work"
    run=(nice "$fuzz/$program" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1
        -artifact_prefix="$findings/" "$work" "${corpora[@]}")
fi

log="$dir/fuzz-$target.log"
echo "fuzz: $target for ${seconds} s (log: $log)"
status=0
"${run[@]}" >"$log" 2>&1 || status=$?
grep -E '^(stat::|Done|#[0-9]+ +DONE)' "$log" | sed "s/^/$target: /" || true
if [ $status -ne 0 ]; then
    grep -E 'ERROR|SUMMARY|fuzz target:|Test unit written|artifact_prefix' "$log" | head -20 >&2 || true
    echo "fuzz: $target FAILED (exit $status); see $log" >&2
    exit 1
fi
