#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh

if [ -x build/tools/render/trivelle-render ]; then
    build/tools/render/trivelle-render -o trivelle-demo
    echo "Demo files are in $(pwd)/trivelle-demo"
else
    # Until the offline renderer exists the main job is the band benchmark.
    build/bench/trivelle_bench --benchmark_filter='BandSaturator'
fi
