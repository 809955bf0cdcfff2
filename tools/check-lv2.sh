#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the built LV2 bundle: the URI is ours and lv2_validate finds nothing beyond what JUCE 7.0.5's
# Turtle generator writes for every plug-in (the doap domain of maintainer/release, the UI's
# extensionData/optionalFeature, the portProperty JUCE gives boolean parameters, the Program property).
set -euo pipefail
cd "$(dirname "$0")/.."

bundle=build/Trivelle_artefacts/Release/LV2/Trivelle.lv2
uri="https://trivelle.quillmont.audio/plugins/trivelle"

grep -qx -- "$uri" <<<"$(LV2_PATH="$(pwd)/$(dirname "$bundle")" lv2ls)" || { echo "check-lv2: $uri not found by lv2ls" >&2; exit 1; }

report=$(lv2_validate "$bundle"/*.ttl 2>&1 || true)
unexpected=$(printf '%s\n' "$report" | awk '
    /^error:/ { if (block != "") print block; block = $0; next }
    /^(warning|note):/ { if (block != "") print block; block = ""; next }
    block != "" && NF > 0 { block = block " | " $1 }
    END { if (block != "") print block }' |
    grep -v -E 'doap#(maintainer|release)' |
    grep -v -E ':UI \| http://lv2plug.in/ns/lv2core#(extensionData|optionalFeature)' |
    grep -v -E 'not in domain <http://lv2plug.in/ns/lv2core#Port> \| .*:bypass \| http://lv2plug.in/ns/lv2core#portProperty' |
    grep -v -E ':Program' || true)

count=$(printf '%s\n' "$report" | grep -c '^error:' || true)
if [ -n "$unexpected" ]; then
    echo "check-lv2: unexpected lv2_validate errors:" >&2
    printf '%s\n' "$unexpected" >&2
    exit 1
fi
echo "check-lv2: $uri found; lv2_validate: $count errors, all from the framework's generator"
