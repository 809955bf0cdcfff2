#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built LV2 and VST3 in Ardour 7 (Debian's ardour, run headless through ardour7-lua with the dummy
# audio backend): the controls of the plug-in's parameters (Ardour's generic controls and automation
# lanes; for the LV2 those of its control ports) must read the plug-in's defaults after insertion
# (17.8/45; a VST3's normalised 0.78/0.45), take 12.5/70, and read them again after a session reload;
# the plug-in's own state, saved in the session after the reload, must hold 12.5/70 too.
# The controls of the LV2's properties are printed only: Ardour 7 and 8 keep a value of their own in
# them, 0.0 until set through them (an Ardour fault, fixed in Ardour 9). Not part of tools/test.sh:
# Ardour is a large install. Ardour's own HOME is a temporary folder: its VST3 index is made there
# (ardour-vst3-scanner), as Ardour's plug-in scan would.
# Installs nothing. Needs the packages ardour and python3 (to read the saved state), and a build with the
# LV2 and the VST3.
# Usage: tools/check-ardour.sh [build folder]   (CHECK_ARDOUR_KEEP=1 keeps its temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
checkName=check-ardour
# shellcheck source=tools/hostcheck/common.sh
. tools/hostcheck/common.sh
scanner=/usr/lib/ardour7/ardour-vst3-scanner

needs ardour7-lua:ardour python3:python3
[ -x "$scanner" ] || missing+=(ardour)
failIfMissing
needBuild lv2 vst3
bundle=$lv2dir/Trivelle.lv2

uri=$(grep -om1 '^<[^>]*>' "$bundle/manifest.ttl" | tr -d '<>')
beginCheck
mkdir -p "$work/home/.vst3"
ln -s "$vst3" "$work/home/.vst3/"
HOME=$work/home LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f \
    "$work/home/.vst3/Trivelle.vst3"

status=0

# check FORMAT INSERTED RELOADED: runs the Lua session for one format and holds its readings.
check() {
    local format=$1 inserted=$2 reloaded=$3 session=$work/$1
    local readings
    readings=$(HOME=$work/home LV2_PATH="$(dirname "$bundle")" TRIVELLE_FORMAT=$format TRIVELLE_LV2_URI="$uri" \
        TRIVELLE_SESSION="$session/trivelle" ardour7-lua tools/ardour/parameter-controls.lua 2>&1 |
        grep -a '^\(ports\|properties\) ' || true)
    sed "s/^/$format /" <<<"$readings"
    local when wanted line
    for when in inserted reloaded; do
        [ $when = inserted ] && wanted=$inserted || wanted=$reloaded
        line=$(grep "^ports $when " <<<"$readings" || true)
        if [ "${line#ports $when }" != "$wanted" ]; then
            echo "check-ardour: $format, $when: Ardour's controls read '${line#ports $when }', expected '$wanted'" >&2
            status=1
        fi
    done
    local saved
    # The parameters' XML as the last save, the one after the reload, wrote it.
    saved=$(python3 "$hostcheck/state.py" ardour "$format" "$session/trivelle" 2>/dev/null || true)
    if grep -q '<PARAM id="highcut" value="12.5"/>' <<<"$saved" && grep -q '<PARAM id="mix" value="70.0"/>' <<<"$saved"; then
        echo "$format plug-in state after the reload: highcut 12.5, mix 70"
    else
        echo "check-ardour: $format: the plug-in's state saved after the reload does not hold highcut 12.5, mix 70: ${saved:-no state found}" >&2
        status=1
    fi
}

check LV2 "highcut=17.8000 mix=45.0000" "highcut=12.5000 mix=70.0000"
# A VST3's parameters are normalised in the host: 17.8 kHz of 10-20 kHz is 0.78, 12.5 kHz is 0.25.
check VST3 "highcut=0.7800 mix=0.4500" "highcut=0.2500 mix=0.7000"
[ $status -eq 0 ] && echo "check-ardour: Ardour's controls set the plug-in (LV2 and VST3), and a session reload restores it"
exit $status
