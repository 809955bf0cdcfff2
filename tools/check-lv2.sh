#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the built LV2 bundle: the URI is ours, lilv reads it as a distortion plug-in, and lv2_validate
# reports nothing at all about its Turtle files (no error, no warning).
set -euo pipefail
cd "$(dirname "$0")/.."

bundle=build/Trivelle_artefacts/Release/LV2/Trivelle.lv2
uri="https://trivelle.quillmont.audio/plugins/trivelle"
# The system's specification bundles too, which define the plug-in classes.
export LV2_PATH="$(pwd)/$(dirname "$bundle"):/usr/lib/lv2"

grep -qx -- "$uri" <<<"$(lv2ls)" || { echo "check-lv2: $uri not found by lv2ls" >&2; exit 1; }

info=$(lv2info "$uri")
grep -q '^	Class: *Distortion Plugin$' <<<"$info" || {
    echo "check-lv2: lv2info does not list the plug-in as a Distortion plug-in:" >&2
    printf '%s\n' "$info" | head -5 >&2
    exit 1
}

# What remains once the validator's own notes are taken out (a file of the system's LV2 specification that
# it skips, and its closing count) is about the bundle.
report=$(lv2_validate "$bundle"/*.ttl 2>&1) || true
findings=$(grep -v -E '^Skipping file /usr/lib/lv2/|^Found 0 errors among [0-9]+ files' <<<"$report" || true)
if [ -n "$findings" ] || ! grep -q '^Found 0 errors' <<<"$report"; then
    echo "check-lv2: lv2_validate reports:" >&2
    printf '%s\n' "$report" >&2
    exit 1
fi
echo "check-lv2: $uri found as a Distortion plug-in; lv2_validate reports nothing"
