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
# Installs nothing. Needs the packages audacity, xvfb, x11-utils, sox and python3, and a build with the LV2
# and trivelle-render. Everything Audacity writes stays in a temporary folder (its own HOME and config).
# Usage: tools/check-audacity.sh [build folder]   (CHECK_AUDACITY_KEEP=1 keeps its temporary folder)
# Takes about 20 s, most of it two starts of Audacity.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
checkName=check-audacity
# shellcheck source=tools/hostcheck/common.sh
. tools/hostcheck/common.sh
host=Audacity
module=/usr/lib/audacity/modules/mod-script-pipe.so
uri="https://trivelle.quillmont.audio/plugins/trivelle"
# The settings of the second application: other than the defaults (17.8 kHz, 45 %).
setHighCut=12.5
setMix=70
hostBlock=8192
rate=48000

needs audacity:audacity Xvfb:xvfb xwininfo:x11-utils sox:sox python3:python3
[ -f "$module" ] || missing+=(audacity)
failIfMissing
needBuild lv2 render

audacityPid=""
stopHost() { [ -n "$audacityPid" ] && kill "$audacityPid" 2>/dev/null || true; }
beginCheck

programme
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

startXvfb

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

"$render" -q --format float32 --block $hostBlock -o "$work/render-$hostBlock.wav" "$work/input.wav"
"$render" -q --format float32 -o "$work/render-512.wav" "$work/input.wav"
"$render" -q --format float32 --block $hostBlock --highcut $setHighCut --mix $setMix -o "$work/render-set-$hostBlock.wav" "$work/input.wav"
"$render" -q --format float32 --highcut $setHighCut --mix $setMix -o "$work/render-set-512.wav" "$work/input.wav"
"$render" -q --format float32 --block $hostBlock -o "$work/render-mono-$hostBlock.wav" "$work/left.wav"
"$render" -q --format float32 -o "$work/render-mono-512.wav" "$work/left.wav"

[ "$(soxi -V1 -s "$work/audacity-defaults.wav")" = "$frames" ] || fail "Audacity's export has $(soxi -V1 -s "$work/audacity-defaults.wav") frames, the input $frames"

# The lag of Audacity's output behind the render: the shift (0 to 2047 frames) that makes the first
# 2048 frames agree best.
lag=$(audio lag "$work/audacity-defaults.wav" "$work/render-$hostBlock.wav")

status=0
echo "check-audacity: Audacity $version, ${frames} frames at $rate Hz"
if [ "$lag" -eq 0 ]; then
    echo "  latency: Audacity compensates it (output aligned)"
else
    echo "  latency: Audacity does not compensate it; output $lag frames late (its last $lag frames lost)"
fi
# Audacity's output against the render with its block cuts (bit-exact) and with the renderer's own
# 512-sample blocks (60 dB or more below the output, unless the last argument is "report").
compare() { compareCuts "$1" "$2" "$3" "$4" "$lag" "${5:-60}"; }
compare "defaults (17.8 kHz, 45 %)" "$work/audacity-defaults.wav" "$work/render-$hostBlock.wav" "$work/render-512.wav"
# A mono track with the bundle's mono plug-in: the renderer's mono processing.
compare "mono track, Trivelle Mono" "$work/audacity-mono.wav" "$work/render-mono-$hostBlock.wav" "$work/render-mono-512.wav" report
# Audacity 3.2.4 takes the values of a scripted LV2 effect and still runs it at its defaults, whatever
# the plug-in (Ardour's ACE Delay, a plain control-port LV2, does the same): that is said, not failed.
if [[ $(audio diff "$work/audacity-set.wav" "$work/render-set-$hostBlock.wav" "$lag") == bit-exact* ]]; then
    compare "High_Cut=$setHighCut Mix=$setMix" "$work/audacity-set.wav" "$work/render-set-$hostBlock.wav" "$work/render-set-512.wav"
elif [[ $(audio diff "$work/audacity-set.wav" "$work/render-$hostBlock.wav" "$lag") == bit-exact* ]]; then
    echo "  High_Cut=$setHighCut Mix=$setMix through scripting: Audacity ran the defaults (bit-exact with them); its scripting does not pass an LV2's control values on"
else
    echo "  High_Cut=$setHighCut Mix=$setMix through scripting: matches neither render ($(audio diff "$work/audacity-set.wav" "$work/render-set-$hostBlock.wav" "$lag"))"
    status=1
fi
# The same settings as a user preset do reach the plug-in: held to the renderer like the defaults.
compare "High_Cut=$setHighCut Mix=$setMix as a user preset" "$work/audacity-preset.wav" "$work/render-set-$hostBlock.wav" "$work/render-set-512.wav"
echo "  time: $audacitySeconds s to Audacity's last export, $(seconds) s in all"
[ $status -eq 0 ] && echo "check-audacity: Audacity's output is the renderer's"
exit $status
