#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built LV2 in Debian's Audacity, driven through its scripting pipe (mod-script-pipe) under Xvfb:
# a generated stereo file is imported, Trivelle applied, the result exported as 32-bit float and
# compared with trivelle-render of the same file and settings (a fresh processor, latency
# compensated): once at the plug-in's defaults, once with High Cut and Mix set through the scripting
# command, once with them as a user preset, and the bundle's mono plug-in on a mono track.
#   - Audacity hands an LV2 blocks of its LV2 buffer size (8192 samples by default), so the render
#     with --block 8192 must be bit-exact with Audacity's output once aligned.
#   - The render with the renderer's default 512-sample blocks has other block cuts; its difference
#     must stay 60 dB or more below the output.
#   - Audacity 3.2 does not compensate an LV2's latency: its output comes out late by the plug-in's
#     latency and loses that much of its end. The lag is found from the audio, not assumed.
#   - Audacity names a control port by its name with spaces as underscores: High_Cut, Mix. Audacity
#     3.2.4 accepts such values from a script but runs an LV2 at its defaults all the same (any LV2:
#     Ardour's ACE Delay too; its macros lose an LV2's settings, audacity/audacity#3821): the check says
#     which render that output matches. A user preset is what does reach the plug-in: the settings are
#     saved as one (as "Save Preset..." in the effect's dialog does) and applied with
#     Use_Preset="User Preset:NAME"; that output must be the renderer's.
# With a JACK server running, Audacity never answers on the pipe (seen with a dummy jackd): stop it first.
# Installs nothing. Needs the packages audacity, xvfb, x11-utils and sox, and a build with the LV2 and
# trivelle-render. Everything Audacity writes stays in a temporary folder (its own HOME and config).
# Usage: tools/check-audacity.sh [build folder]   (CHECK_AUDACITY_KEEP=1 keeps its temporary folder)
# Takes about 20 s, most of it two starts of Audacity.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
lv2dir=$build/Trivelle_artefacts/Release/LV2
render=$build/tools/render/trivelle-render
module=/usr/lib/audacity/modules/mod-script-pipe.so
uri="https://trivelle.quillmont.audio/plugins/trivelle"
# The settings of the second application: other than the defaults (17.8 kHz, 45 %).
setHighCut=12.5
setMix=70
audacityBlock=8192
rate=48000

fail() {
    echo "check-audacity: $*" >&2
    exit 1
}

missing=()
for need in audacity:audacity Xvfb:xvfb xwininfo:x11-utils sox:sox; do
    command -v "${need%%:*}" >/dev/null || missing+=("${need#*:}")
done
[ -f "$module" ] || missing+=(audacity)
[ ${#missing[@]} -eq 0 ] || fail "missing Debian packages: ${missing[*]} (apt-get install ${missing[*]})"
[ -f "$lv2dir/Trivelle.lv2/manifest.ttl" ] || fail "$lv2dir/Trivelle.lv2 is missing; build the LV2 first"
[ -x "$render" ] || fail "$render is missing; build trivelle-render first"
lv2dir=$(cd "$lv2dir" && pwd)
# sox warns about the WAV headers Audacity writes (no extensible format chunk); they are fine.
sox() { command sox -V1 "$@"; }

work=$(mktemp -d)
xvfbPid=""
audacityPid=""
cleanup() {
    [ -n "$audacityPid" ] && kill "$audacityPid" 2>/dev/null || true
    [ -n "$xvfbPid" ] && kill "$xvfbPid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${CHECK_AUDACITY_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

started=$(date +%s.%N)
seconds() { awk -v now="$(date +%s.%N)" -v then="$started" 'BEGIN { printf "%.1f", now - then }'; }

# A programme-like test signal, different in each channel so that a swap would show: pink noise with a
# slow level swell on the left, a tone pair with a burst on the right.
sox -R -n -r $rate -c 1 -e floating-point -b 32 "$work/left.wav" synth 4 pinknoise gain -14 fade q 0.5 4 1
sox -R -n -r $rate -c 1 -e floating-point -b 32 "$work/right.wav" synth 4 sine 220 sine 3300 \
    remix 1,2 gain -12 tremolo 1.5 60
sox -M "$work/left.wav" "$work/right.wav" "$work/input.wav"
frames=$(soxi -s "$work/input.wav")

# Audacity's configuration: the scripting module enabled (status 1, with the path and the date it
# checks), no start-up help window, WAV export as 32-bit float, temporary files in our folder. The
# version keys keep Audacity from treating the file as a first start, which resets parts of it.
home=$work/home
mkdir -p "$home/.config/audacity" "$work/temp"
version=$(dpkg-query -W -f='${Version}' audacity 2>/dev/null | sed 's/^[0-9]*://; s/[^0-9.].*//')
IFS=. read -r major minor micro <<<"$version"
cat >"$home/.config/audacity/audacity.cfg" <<EOF
PrefsVersion=1.1.1r1
[Version]
Major=${major:-3}
Minor=${minor:-2}
Micro=${micro:-4}
[Module]
mod-script-pipe=0
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
[Directories]
TempDir=$work/temp
[GUI]
ShowSplashScreen=0
[FileFormats]
ExportFormat_SF1=65542
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
EOF

# The pipe's names are fixed per user: one check at a time.
toPipe=/tmp/audacity_script_pipe.to.$(id -u)
fromPipe=/tmp/audacity_script_pipe.from.$(id -u)
exec 9>"/tmp/audacity_script_pipe.lock.$(id -u)"
flock -w 120 9 || fail "another Audacity check holds the scripting pipe"
rm -f "$toPipe" "$fromPipe"

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 9>&- &
xvfbPid=$!
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=:$(head -1 "$work/display")

startAudacity() {
    LV2_PATH="$lv2dir" DISPLAY=$display HOME=$home XDG_CONFIG_HOME=$home/.config \
        XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache audacity >>"$work/audacity.log" 2>&1 9>&- &
    audacityPid=$!
}
stopAudacity() {
    kill "$audacityPid" 2>/dev/null || true
    wait "$audacityPid" 2>/dev/null || true
    audacityPid=""
}
windows() { DISPLAY=$display xwininfo -root -children 2>/dev/null || true; }
projectWindow() {
    for _ in $(seq 600); do
        kill -0 "$audacityPid" 2>/dev/null || fail "Audacity ended at start-up (log: $(tail -3 "$work/audacity.log"))"
        local list
        list=$(windows)
        if ! grep -q '"Searching for plugins"' <<<"$list" && grep -q '"Audacity"' <<<"$list"; then
            return 0
        fi
        sleep 0.1
    done
    fail "Audacity's project window did not come up"
}

# First start, without the scripting module: Audacity searches for plug-ins in helper processes of its
# own, which load the modules too, and the scripting module of each makes the pipes anew, so that the
# main process may wait on pipes no longer in the file system. This start fills the plug-in registry;
# the second one finds nothing new to search.
registry=$home/.config/audacity/pluginregistry.cfg
startAudacity
for _ in $(seq 600); do
    grep -qF "Path=$uri" "$registry" 2>/dev/null && grep -q '"Audacity"' <<<"$(windows)" && break
    kill -0 "$audacityPid" 2>/dev/null || fail "Audacity ended at start-up (log: $(tail -3 "$work/audacity.log"))"
    sleep 0.1
done
projectWindow
sleep 1
stopAudacity
entry=$(grep -A16 -F "Path=$uri" "$registry" || true)
[ -n "$entry" ] || fail "Audacity's plug-in search did not find $uri"
grep -q '^Valid=1' <<<"$entry" && grep -q '^Enabled=1' <<<"$entry" ||
    fail "Audacity found the plug-in but refused it: $(grep -E '^(Valid|Enabled)=' <<<"$entry" | tr '\n' ' ')"

# The set values as a user preset, in the group Audacity keeps an effect's settings under (its
# "Effect_<family>_<vendor>_<name>", base64, in the escaping of its configuration files).
stereoEntry=$(grep -A16 -x -F "Path=$uri" "$registry")
vendor=$(sed -n 's/^Vendor=//p' <<<"$stereoEntry" | head -1)
name=$(sed -n 's/^Name=//p' <<<"$stereoEntry" | head -1)
settingsGroup=$(printf 'Effect_LV2_%s_%s' "$vendor" "$name" | base64 -w0 | sed 's/=/\\=/g')
cat >>"$home/.config/audacity/pluginsettings.cfg" <<EOF
[pluginsettings/base64\\:$settingsGroup/private/UserPresets/Set]
Parameters=Enabled="1" Free_Wheeling="0" High_Cut="$setHighCut" Mix="$setMix"
EOF

sed -i 's/^mod-script-pipe=0$/mod-script-pipe=1/' "$home/.config/audacity/audacity.cfg"
grep -qx 'mod-script-pipe=1' "$home/.config/audacity/audacity.cfg" || fail "could not enable mod-script-pipe"
rm -f "$toPipe" "$fromPipe"
# The first start's empty project is left unsaved by the kill; the next start would offer to recover it
# in a dialog that holds the scripting pipe.
rm -rf "$work/temp" && mkdir -p "$work/temp"
startAudacity
projectWindow
for _ in $(seq 100); do [ -p "$toPipe" ] && [ -p "$fromPipe" ] && break; sleep 0.1; done
[ -p "$toPipe" ] && [ -p "$fromPipe" ] || fail "no scripting pipe: mod-script-pipe did not load"
sleep 1

exec 3>"$toPipe" 4<"$fromPipe"
# Sends one command; its answer ends with a "BatchCommand finished:" line and an empty line.
send() {
    local line answer=""
    printf '%s\n' "$1" >&3
    while IFS= read -r -t 300 line <&4; do
        answer+="$line"$'\n'
        case $line in "BatchCommand finished:"*)
            IFS= read -r -t 5 line <&4 || true
            [ "$line" = "" ] || answer+="$line"$'\n'
            grep -q '^BatchCommand finished: OK' <<<"$answer" || fail "Audacity: '$1' failed: $answer"
            return 0
            ;;
        esac
    done
    fail "Audacity did not answer '$1'"
}

send "Import2: Filename=$work/input.wav"
send "SelectAll:"
send "Trivelle:"
send "Export2: Filename=$work/audacity-defaults.wav NumChannels=2"
send "SelectAll:"
send "RemoveTracks:"
send "Import2: Filename=$work/input.wav"
send "SelectAll:"
send "Trivelle: High_Cut=$setHighCut Mix=$setMix"
send "Export2: Filename=$work/audacity-set.wav NumChannels=2"
send "SelectAll:"
send "RemoveTracks:"
send "Import2: Filename=$work/input.wav"
send "SelectAll:"
send "Trivelle: Use_Preset=\"User Preset:Set\""
send "Export2: Filename=$work/audacity-preset.wav NumChannels=2"
send "SelectAll:"
send "RemoveTracks:"
send "Import2: Filename=$work/left.wav"
send "SelectAll:"
send "TrivelleMono:"
send "Export2: Filename=$work/audacity-mono.wav NumChannels=1"
exec 3>&- 4<&-
audacitySeconds=$(seconds)

"$render" -q --format float32 --block $audacityBlock -o "$work/render-$audacityBlock.wav" "$work/input.wav"
"$render" -q --format float32 -o "$work/render-512.wav" "$work/input.wav"
"$render" -q --format float32 --block $audacityBlock --highcut $setHighCut --mix $setMix -o "$work/render-set-$audacityBlock.wav" "$work/input.wav"
"$render" -q --format float32 --highcut $setHighCut --mix $setMix -o "$work/render-set-512.wav" "$work/input.wav"
"$render" -q --format float32 --block $audacityBlock -o "$work/render-mono-$audacityBlock.wav" "$work/left.wav"
"$render" -q --format float32 -o "$work/render-mono-512.wav" "$work/left.wav"

[ "$(soxi -V1 -s "$work/audacity-defaults.wav")" = "$frames" ] || fail "Audacity's export has $(soxi -V1 -s "$work/audacity-defaults.wav") frames, the input $frames"

# The lag of Audacity's output behind the render: the shift (0 to 2047 frames) that makes the first
# 2048 frames agree best.
lag=$(paste <(sox "$work/audacity-defaults.wav" -t dat - | tr -d '\r' | grep -v '^;' | head -n 4096) \
    <(sox "$work/render-$audacityBlock.wav" -t dat - | tr -d '\r' | grep -v '^;' | head -n 2048) | awk '
    { aL[NR - 1] = $2; aR[NR - 1] = $3; if (NF > 3) { rL[NR - 1] = $5; rR[NR - 1] = $6 } }
    END {
        best = -1
        for (lag = 0; lag < 2048; ++lag) {
            sum = 0
            for (n = 0; n < 2048; ++n) {
                sum += (aL[n + lag] - rL[n]) ^ 2 + (aR[n + lag] - rR[n]) ^ 2
                if (best >= 0 && sum >= bestSum) break
            }
            if (best < 0 || sum < bestSum) { best = lag; bestSum = sum }
        }
        print best
    }')
compared=$((frames - lag))

# Prints how an Audacity export differs from a render, over the frames both have once aligned:
# identical frames from the start, the first that differs, the peak and RMS of the difference
# relative to the output's.
difference() {
    local ours=$1 theirs=$2
    sox "$ours" -t f32 "$work/a.raw" trim "${lag}s"
    sox "$theirs" -t f32 "$work/r.raw" trim 0 "${compared}s"
    local firstByte
    firstByte=$(cmp "$work/a.raw" "$work/r.raw" 2>/dev/null | awk '{ sub(",", "", $5); print $5 }' || true)
    sox "$ours" "$work/a.wav" trim "${lag}s"
    sox "$theirs" "$work/r.wav" trim 0 "${compared}s"
    local stats outStats
    stats=$(sox -m -v 1 "$work/a.wav" -v -1 "$work/r.wav" -n stat 2>&1)
    outStats=$(sox "$work/a.wav" -n stat 2>&1)
    awk -v first="$firstByte" -v frames=$compared \
        -v dRms="$(awk '/RMS +amplitude/ { print $3 }' <<<"$stats")" \
        -v dMax="$(awk '/Maximum amplitude/ { print $3 }' <<<"$stats")" \
        -v oRms="$(awk '/RMS +amplitude/ { print $3 }' <<<"$outStats")" \
        -v oMax="$(awk '/Maximum amplitude/ { print $3 }' <<<"$outStats")" '
        function db(x, ref) { return x > 0 ? sprintf("%.1f dB", 20 * log(x / ref) / log(10)) : "-inf dB" }
        BEGIN {
            if (first == "") { printf "bit-exact over %d frames\n", frames; exit }
            printf "first difference at frame %d of %d; difference RMS %s, peak %s (relative to the output'"'"'s RMS and peak)\n",
                int((first - 1) / 8), frames, db(dRms, oRms), db(dMax, oMax)
        }'
}

status=0
echo "check-audacity: Audacity $version, ${frames} frames at $rate Hz"
if [ "$lag" -eq 0 ]; then
    echo "  latency: Audacity compensates it (output aligned)"
else
    echo "  latency: Audacity does not compensate it; output $lag frames late (its last $lag frames lost)"
fi
# Audacity's output against the render with its block cuts (bit-exact) and with the renderer's own
# 512-sample blocks (60 dB or more below the output, unless the fifth argument is "report": the output
# matching moves once a block, so other block cuts differ by an amount that depends on the material).
compare() {
    local settings=$1 ours=$2 sameCuts=$3 otherCuts=$4 bound=${5:-60} same other rms
    same=$(difference "$ours" "$sameCuts")
    echo "  $settings vs trivelle-render --block $audacityBlock (Audacity's block cuts): $same"
    [[ $same == bit-exact* ]] || { echo "check-audacity: $settings: not bit-exact where the block cuts agree" >&2; status=1; }
    other=$(difference "$ours" "$otherCuts")
    echo "  $settings vs trivelle-render --block 512 (other block cuts): $other"
    rms=$(sed -n 's/.*difference RMS \(-\?[0-9.]*\) dB.*/\1/p' <<<"$other")
    if [ "$bound" != report ] && [ -n "$rms" ] && awk -v r="$rms" -v b="$bound" 'BEGIN { exit !(r > -b) }'; then
        echo "check-audacity: $settings: with other block cuts the difference is less than $bound dB below the output" >&2
        status=1
    fi
}
compare "defaults (17.8 kHz, 45 %)" "$work/audacity-defaults.wav" "$work/render-$audacityBlock.wav" "$work/render-512.wav"
# A mono track with the bundle's mono plug-in: the renderer's mono processing.
compare "mono track, Trivelle Mono" "$work/audacity-mono.wav" "$work/render-mono-$audacityBlock.wav" "$work/render-mono-512.wav" report
# Audacity 3.2.4 takes the values of a scripted LV2 effect and still runs it at its defaults, whatever
# the plug-in (Ardour's ACE Delay, a plain control-port LV2, does the same): that is said, not failed.
if [[ $(difference "$work/audacity-set.wav" "$work/render-set-$audacityBlock.wav") == bit-exact* ]]; then
    compare "High_Cut=$setHighCut Mix=$setMix" "$work/audacity-set.wav" "$work/render-set-$audacityBlock.wav" "$work/render-set-512.wav"
elif [[ $(difference "$work/audacity-set.wav" "$work/render-$audacityBlock.wav") == bit-exact* ]]; then
    echo "  High_Cut=$setHighCut Mix=$setMix through scripting: Audacity ran the defaults (bit-exact with them); its scripting does not pass an LV2's control values on"
else
    echo "  High_Cut=$setHighCut Mix=$setMix through scripting: matches neither render ($(difference "$work/audacity-set.wav" "$work/render-set-$audacityBlock.wav"))"
    status=1
fi
# The same settings as a user preset do reach the plug-in: held to the renderer like the defaults.
compare "High_Cut=$setHighCut Mix=$setMix as a user preset" "$work/audacity-preset.wav" "$work/render-set-$audacityBlock.wav" "$work/render-set-512.wav"
echo "  time: $audacitySeconds s to Audacity's last export, $(seconds) s in all"
[ $status -eq 0 ] && echo "check-audacity: Audacity's output is the renderer's"
exit $status
