#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a block costs the built LV2 plug-in besides its samples: runs the same audio through
# trivelle-lv2-host at a small and a large block size under callgrind (instruction counts, repeatable
# on a busy machine, unlike times) and splits every function's count into a part per block and a part
# per sample frame. Prints the framework's LV2 client, our processor, and our functions with a
# per-block cost. A development tool: needs valgrind (apt-get install valgrind), not run by the tests.
# Usage: tools/profile-blocks.sh [build folder] [small block] [large block] [rate]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
small=${2:-64}
large=${3:-512}
rate=${4:-48000}

host="$build/tools/lv2host/trivelle-lv2-host"
bundle="$build/Trivelle_artefacts/Release/LV2/Trivelle.lv2"
for file in "$host" "$bundle"; do
    [ -e "$file" ] || { echo "profile-blocks: $file is missing; build trivelle-lv2-host and Trivelle_LV2" >&2; exit 2; }
done
for program in valgrind callgrind_annotate c++; do
    command -v "$program" >/dev/null || { echo "profile-blocks: needs $program" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The SIMD library measures its timer with RDTSCP when it loads; valgrind refuses that instruction on
# CPUs that do not announce it (virtual machines often do not). A stand-in for that one function, which
# the plug-in never calls, lets it load.
cat >"$work/timer.cpp" <<'EOF'
#include <cstdint>
namespace hwy { namespace platform { std::uint64_t TimerResolution() { return 1; } } }
EOF
c++ -O2 -shared -fPIC "$work/timer.cpp" -o "$work/libtimer.so"

# Two seconds or so, a whole number of blocks of both sizes.
unit=$(( small * large ))
frames=$(( (2 * rate + unit - 1) / unit * unit ))

profile() {
    LD_PRELOAD="$work/libtimer.so" valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" \
        --toggle-collect='*runBlocks*' "$host" --block "$1" --rate "$rate" --blocks $(( frames / $1 )) "$bundle" \
        >/dev/null 2>"$work/$1.log" || { cat "$work/$1.log" >&2; exit 1; }
    callgrind_annotate --inclusive=yes --threshold=100 "$work/$1.out" 2>/dev/null |
        awk '/^ *[0-9,]+ +\( *[0-9.]+%\) / { n = $1; gsub(",", "", n); sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "")
             sub(/ \[[^]]*\]$/, ""); sub(/^\?\?\?:/, ""); print n "\t" $0 }' | sort -t$'\t' -k2 >"$work/$1.txt"
}
profile "$small"
profile "$large"

# count = blocks * perBlock + frames * perFrame at both sizes, solved per function.
join -t$'\t' -1 2 -2 2 "$work/$small.txt" "$work/$large.txt" |
    awk -F'\t' -v bs=$(( frames / small )) -v bl=$(( frames / large )) -v f="$frames" -v small="$small" '
    { a = ($2 - $3) / (bs - bl); b = ($3 - bl * a) / f; block[$1] = a; frame[$1] = b }
    END {
        client = "juce::lv2_client::LV2PluginInstance::run(unsigned int)"
        ours = "TrivelleAudioProcessor::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)"
        printf "instructions (callgrind), %d Hz stereo, blocks of %d and %d\n", '"$rate"', small, '"$large"'
        printf "  framework LV2 client, besides our processor: %6.0f a block, %5.1f a frame\n",
            block[client] - block[ours], frame[client] - frame[ours]
        printf "  our processor:                               %6.0f a block, %5.1f a frame\n", block[ours], frame[ours]
        printf "  our processor at %d-sample blocks:           %6.0f a block, of which %.1f %% per block\n",
            small, block[ours] + small * frame[ours], 100 * block[ours] / (block[ours] + small * frame[ours])
        print "functions with a cost per block (inclusive; a block / a frame):"
        for (name in block)
            if (block[name] >= 100 && name !~ /^(main|PROGRAM TOTALS|\(below main\)|0x|\.\/csu|lv2_descriptor|\(anonymous namespace\)::runBlocks)/)
                printf "  %7.0f  %7.1f  %s\n", block[name], frame[name], substr(name, 1, 110) | "sort -rn"
    }'
