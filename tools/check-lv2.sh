#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the built LV2 bundle: the URIs are ours (the stereo plug-in and its mono sibling), lilv reads
# both as distortion plug-ins with the audio ports they should have, and lv2_validate
# reports nothing at all about its Turtle files (no error, no warning).
set -euo pipefail
cd "$(dirname "$0")/.."

bundle=build/Trivelle_artefacts/Release/LV2/Trivelle.lv2
uri="https://trivelle.quillmont.audio/plugins/trivelle"
# The system's LV2 bundles too (lv2core and the rest), which define the plug-in classes.
export LV2_PATH="$(pwd)/$(dirname "$bundle"):/usr/lib/lv2"

# The bundle holds the plug-in and its mono sibling, with one, respectively two, audio ports each way.
for plugin in "$uri:2" "$uri/mono:1"; do
    u=${plugin%:*}
    channels=${plugin##*:}
    grep -qx -- "$u" <<<"$(lv2ls)" || { echo "check-lv2: $u not found by lv2ls" >&2; exit 1; }
    info=$(lv2info "$u")
    grep -q '^	Class: *Distortion Plugin$' <<<"$info" || {
        echo "check-lv2: lv2info does not list $u as a Distortion plug-in:" >&2
        printf '%s\n' "$info" | head -5 >&2
        exit 1
    }
    for direction in in out; do
        found=$(grep -c "^		Symbol: *audio_${direction}_[0-9]*$" <<<"$info" || true)
        [ "$found" = "$channels" ] || {
            echo "check-lv2: $u has $found audio ${direction}put ports, not $channels" >&2
            exit 1
        }
    done
done

# What remains once the validator's own notes are taken out (a file of the system's LV2 core bundle that
# it skips, and its closing count) is about the bundle.
report=$(lv2_validate "$bundle"/*.ttl 2>&1) || true
findings=$(grep -v -E '^Skipping file /usr/lib/lv2/|^Found 0 errors among [0-9]+ files' <<<"$report" || true)
if [ -n "$findings" ] || ! grep -q '^Found 0 errors' <<<"$report"; then
    echo "check-lv2: lv2_validate reports:" >&2
    printf '%s\n' "$report" >&2
    exit 1
fi
echo "check-lv2: $uri (stereo) and $uri/mono found as Distortion plug-ins; lv2_validate reports nothing"
