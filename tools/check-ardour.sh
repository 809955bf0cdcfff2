#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built LV2 in Ardour 7 (Debian's ardour, run headless through ardour7-lua with the dummy audio
# backend): Ardour's property controls for the plug-in's parameters must read the plug-in's own values
# after insertion (17.8/45/0) and the restored ones after a session reload. Not part of tools/test.sh:
# Ardour is a large install. Usage: tools/check-ardour.sh [build folder]   (as root, installs ardour)
#
# Ardour 7.3 (Debian 12) fails it whatever the plug-in sends: its property controls keep a value of
# their own, 0.0 until set through them, not restored with the session, and it neither reads the
# plug-in's patch:Set into them nor asks with patch:Get unless a plug-in window is open. The plug-in's
# side is tested by hosting_tests (Lv2Announcements), which reads the notify port.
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
    ardour7-lua tools/ardour/property-controls.lua 2>&1 | grep '^controls ' || true)
echo "$readings"

status=0
expect() {
    local when=$1 wanted=$2
    local line
    line=$(grep "^controls $when " <<<"$readings" || true)
    if [ "${line#controls $when }" != "$wanted" ]; then
        echo "check-ardour: $when: Ardour reads '${line#controls $when }', expected '$wanted'" >&2
        status=1
    fi
}
expect inserted "highcut=17.8000 mix=45.0000 bypass=0.0000"
expect reloaded "highcut=12.5000 mix=70.0000 bypass=0.0000"
[ $status -eq 0 ] && echo "check-ardour: Ardour's property controls follow the plug-in"
exit $status
