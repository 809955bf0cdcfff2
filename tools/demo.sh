#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs the main job. Each stage prints when it starts and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/stages.sh

stage build tools/build.sh

if [ -x build/tools/render/trivelle-render ]; then
    stage render build/tools/render/trivelle-render -o trivelle-demo
    echo "Demo files are in $(pwd)/trivelle-demo"
else
    # Until the offline renderer exists the main job is the band benchmark.
    stage bench build/bench/trivelle_bench --benchmark_filter='BandSaturator'
fi
