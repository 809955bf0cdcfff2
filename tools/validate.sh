#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs trivelle-validate at strictness 10 on the built VST3 and LV2 under a virtual display (the editor
# checks need one). Exits non-zero if either format fails. Extra arguments go to the validator.
set -uo pipefail
cd "$(dirname "$0")/.."

validator=build/tools/validate/trivelle-validate
artefacts=build/Trivelle_artefacts/Release
if [[ ! -x "$validator" ]]; then
    echo "validate.sh: $validator is not built (cmake --build build --target trivelle-validate)" >&2
    exit 2
fi

run() {
    if [[ -n "${DISPLAY:-}" ]]; then
        "$@"
    elif command -v xvfb-run >/dev/null; then
        xvfb-run -a -s "-screen 0 1024x768x24" "$@"
    else
        echo "validate.sh: no DISPLAY and no xvfb-run; the editor checks will be skipped" >&2
        "$@"
    fi
}

status=0
for bundle in "$artefacts/VST3/Trivelle.vst3" "$artefacts/LV2/Trivelle.lv2"; do
    echo "== $bundle"
    run "$validator" --strictness 10 "$@" "$bundle" || status=1
done
exit $status
