#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Pictures of the editor for a person to look at:
#   <folder>/editor-active.png, <folder>/editor-bypassed.png  headless paints after a real render
#   <folder>/editor-active-150.png, editor-active-200.png,
#   editor-bypassed-200.png                                    the same at 150 % and 200 % zoom
#   <folder>/standalone-screenshot.png                         the Standalone in a real window under Xvfb
#   <folder>/standalone-screenshot-200.png                     the same, opened at 200 % from its saved state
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

# The Standalone opens its window straight away; give it time to map and paint (and to draw the knob
# frames of a zoomed window once it has settled), then grab the screen. It keeps its settings, the
# plug-in's state among them, in ~/.config/Trivelle.settings: each run gets a home of its own, so the
# user's settings are neither read nor overwritten.
take_screenshot() { # <screenshot> <screen size> [settings file]
    local screenshot="$1" screen="$2" settings="${3:-}" home
    home="$(mktemp -d)"
    if [ -n "$settings" ]; then
        mkdir -p "$home/.config"
        cp "$settings" "$home/.config/Trivelle.settings"
    fi
    rm -f "$screenshot"
    HOME="$home" xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
        "$1" >/dev/null 2>&1 &
        pid=$!
        sleep 4
        import -window root "$2"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    ' snapshot "$standalone" "$screenshot"
    rm -rf "$home"

    if [ ! -s "$screenshot" ]; then
        echo "snapshot-editor: no screenshot was taken" >&2
        exit 1
    fi
    echo "wrote $screenshot"
}

take_screenshot "$out/standalone-screenshot.png" 1024x768
take_screenshot "$out/standalone-screenshot-200.png" 1280x720 "$out/standalone-zoom-200.settings"
