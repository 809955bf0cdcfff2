#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Pictures of the editor for a person to look at:
#   <folder>/editor-active.png, <folder>/editor-bypassed.png  headless paints after a real render
#   <folder>/standalone-screenshot.png                         the Standalone in a real window under Xvfb
# Usage: tools/snapshot-editor.sh [folder]   (default: build/snapshots). Build first (tools/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-build/snapshots}"
snapshot=build/tools/snapshot/trivelle-snapshot
standalone=build/Trivelle_artefacts/Release/Standalone/Trivelle

for program in "$snapshot" "$standalone"; do
    if [ ! -x "$program" ]; then
        echo "snapshot-editor: $program is missing; build it first (tools/build.sh)" >&2
        exit 1
    fi
done
for tool in xvfb-run import; do
    if ! command -v "$tool" >/dev/null; then
        echo "snapshot-editor: $tool is missing (packages xvfb, xauth, imagemagick)" >&2
        exit 1
    fi
done

mkdir -p "$out"
out="$(cd "$out" && pwd)"

"$snapshot" "$out"

# The Standalone opens its window straight away; give it time to map and paint, then grab the screen.
screenshot="$out/standalone-screenshot.png"
rm -f "$screenshot"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$1" >/dev/null 2>&1 &
    pid=$!
    sleep 4
    import -window root "$2"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
' snapshot "$standalone" "$screenshot"

if [ ! -s "$screenshot" ]; then
    echo "snapshot-editor: no screenshot was taken" >&2
    exit 1
fi
echo "wrote $screenshot"
