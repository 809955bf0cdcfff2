#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built LV2 in Ardour 7 (Debian's ardour, run headless through ardour7-lua with the dummy audio
# backend): the controls of the plug-in's control ports (Ardour's generic controls and automation lanes)
# must read the plug-in's defaults after insertion (17.8/45), take 12.5/70, and read them again after a
# session reload; the plug-in's own state, saved in the session after the reload, must hold 12.5/70 too.
# The controls of its LV2 properties are printed only: Ardour 7 and 8 keep a value of their own in them,
# 0.0 until set through them (an Ardour fault, fixed in Ardour 9). Not part of tools/test.sh: Ardour is
# a large install. Needs python3 to read the saved state. Usage: tools/check-ardour.sh [build folder]
# (as root, installs ardour)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bundle=$(cd "$build/Trivelle_artefacts/Release/LV2/Trivelle.lv2" && pwd)

if ! command -v ardour7-lua >/dev/null; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "check-ardour: ardour7-lua is missing (apt-get install ardour, as root)" >&2
        exit 2
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ardour >/dev/null
fi

uri=$(grep -om1 '^<[^>]*>' "$bundle/manifest.ttl" | tr -d '<>')
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT

readings=$(LV2_PATH="$(dirname "$bundle")" TRIVELLE_LV2_URI="$uri" TRIVELLE_SESSION="$session/trivelle" \
    ardour7-lua tools/ardour/parameter-controls.lua 2>&1 | grep -a '^\(ports\|properties\) ' || true)
echo "$readings"

status=0
expect() {
    local when=$1 wanted=$2
    local line
    line=$(grep "^ports $when " <<<"$readings" || true)
    if [ "${line#ports $when }" != "$wanted" ]; then
        echo "check-ardour: $when: Ardour's port controls read '${line#ports $when }', expected '$wanted'" >&2
        status=1
    fi
}
expect inserted "highcut=17.8000 mix=45.0000"
expect reloaded "highcut=12.5000 mix=70.0000"

# The plug-in's state as the last save wrote it: the framework's base64 ("<size>." then 6 bits a
# character, least significant first) of "VC2!", a 4-byte length and the parameters' XML.
state=$(find "$session/trivelle/plugins" -name state.ttl -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2-)
saved=$([ -n "$state" ] && python3 - "$state" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
found = re.search(r'StateString>\s*"(\d+)\.([^"]*)"', text)
size, chars = int(found.group(1)), found.group(2)
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = 0
for i, c in enumerate(chars):
    bits |= table.index(c) << (6 * i)
print(bits.to_bytes((6 * len(chars) + 7) // 8, "little")[8:size].decode("utf-8", "replace").rstrip("\0"))
EOF
)
if grep -q '<PARAM id="highcut" value="12.5"/>' <<<"$saved" && grep -q '<PARAM id="mix" value="70.0"/>' <<<"$saved"; then
    echo "plug-in state after the reload: highcut 12.5, mix 70"
else
    echo "check-ardour: the plug-in's state saved after the reload does not hold highcut 12.5, mix 70: ${saved:-no state found}" >&2
    status=1
fi
[ $status -eq 0 ] && echo "check-ardour: Ardour's port controls set the plug-in, and a session reload restores it"
exit $status
