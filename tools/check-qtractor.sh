#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built LV2 in Debian's Qtractor (0.9.31), under Xvfb with a JACK server of its own on the dummy
# driver. Qtractor has no scripting: this writes its sessions (.qts) and drives its export dialog with
# xdotool (Track > Export Tracks > Audio), saves with SIGUSR1 (its session-manager signal: save to the
# session's own file) and quits with SIGTERM. Each of these fails the check when wrong:
#   - a stereo track with Trivelle at High Cut 12.5 kHz and Mix 70 % (its control ports, as the session
#     gives them) exports what trivelle-render --highcut 12.5 --mix 70 makes of the same file: bit-exact
#     with the renderer's blocks as long as Qtractor's (the JACK period), and at least 60 dB below the
#     output with the renderer's 512-sample blocks;
#   - the session Qtractor saves holds 12.5/70, in its port values and in the plug-in's own state, and
#     opened again it exports the same, bit for bit;
#   - "Trivelle Mono" on a mono track exports the renderer's mono processing, bit-exact;
#   - with the track's "Latency compensation" ticked, the export lines up with the input (the plug-in
#     reports its latency right); Qtractor then plays the track that many frames early, so the plug-in's
#     blocks start that far into the file: the renderer with the same cuts gives the same output.
# Without the box ticked Qtractor does not compensate: the export is late by the latency (printed).
# Qtractor will not start its engines without an ALSA sequencer; where there is none (no /dev/snd/seq:
# containers, virtual machines), tools/qtractor/alsa-seq-stand-in.c is built and preloaded in its place.
# Installs nothing. Needs the packages qtractor, jackd2, xvfb, x11-utils, xdotool, sox and python3, and
# without a sequencer gcc and libasound2-dev; a build with the LV2 and trivelle-render. Everything Qtractor
# writes stays in a temporary folder (its own HOME, config and sessions).
# Usage: tools/check-qtractor.sh [build folder]   (CHECK_QTRACTOR_KEEP=1 keeps its temporary folder)
# Takes about 20 s, most of it four starts of Qtractor.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
checkName=check-qtractor
# shellcheck source=tools/hostcheck/common.sh
. tools/hostcheck/common.sh
host=Qtractor
uri="https://trivelle.quillmont.audio/plugins/trivelle"
setHighCut=12.5
setMix=70
rate=48000
# Not the renderer's default block, so that the check shows the block cuts are Qtractor's.
period=256

needs qtractor:qtractor jackd:jackd2 jack_lsp:jackd2 jack_bufsize:jackd2 Xvfb:xvfb xwininfo:x11-utils \
    xdotool:xdotool sox:sox python3:python3
standIn=""
if [ ! -e /dev/snd/seq ]; then
    standIn=tools/qtractor/alsa-seq-stand-in.c
    command -v cc >/dev/null || missing+=(gcc)
    [ -f /usr/include/alsa/asoundlib.h ] || missing+=(libasound2-dev)
fi
failIfMissing
needBuild lv2 render
version=$(dpkg-query -W -f='${Version}' qtractor 2>/dev/null | sed 's/^[0-9]*://; s/-[^-]*$//')

jackPid=""
qtractorPid=""
stopHost() {
    [ -n "$qtractorPid" ] && kill -KILL "$qtractorPid" 2>/dev/null || true
    [ -n "$jackPid" ] && kill "$jackPid" 2>/dev/null || true
}
beginCheck

# The programme of check-audacity.sh between stretches of silence: Qtractor ramps its output up across
# the first period of some exports (not of others) and a clip down across its last period, which silence
# there leaves untouched.
programme pad 1024s 0.5
sox "$work/input.wav" "$work/mono.wav" remix 1

# A session of one audio track with the plug-in on it, on a Master bus of the input's channel count (a
# mono bus makes a mono track). The values are the plug-in's control ports, as Qtractor saves them.
# writeSession NAME INPUT PLUGIN_URI PLUGIN_NAME LATENCY_COMPENSATION(0|1)
writeSession() {
    local name=$1 input=$2 pluginUri=$3 pluginName=$4 compensate=$5 dir=$work/$1
    local frames channels
    frames=$(soxi -V1 -s "$input")
    channels=$(soxi -V1 -c "$input")
    mkdir -p "$dir"
    cat >"$dir/$name.qts" <<EOF
<!DOCTYPE qtractorSession>
<session version="Qtractor $version" name="$name">
 <properties>
  <directory>$dir</directory>
  <sample-rate>$rate</sample-rate>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus mode="duplex" name="Master">
    <channels>$channels</channels>
    <auto-connect>1</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track type="audio" name="$name">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
    <plugin-list-latency>$compensate</plugin-list-latency>
   </properties>
   <clips>
    <clip name="$name">
     <properties>
      <name>$name</name>
      <start>0</start>
      <offset>0</offset>
      <length>$frames</length>
     </properties>
     <audio-clip>
      <filename>$input</filename>
     </audio-clip>
    </clip>
   </clips>
   <plugins>
    <plugin type="LV2">
     <filename>$pluginUri</filename>
     <index>0</index>
     <label>$pluginName</label>
     <activated>1</activated>
     <params>
      <param index="9" name="High Cut">$setHighCut</param>
      <param index="10" name="Mix">$setMix</param>
     </params>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
EOF
    echo "$dir/$name.qts"
}

# Qtractor's configuration: no auto-save, no editor opened by itself, audio export as 32-bit float WAV,
# its messages into a file (the export and save lines are what this waits for).
home=$work/home
mkdir -p "$home/.config/rncbc.org" "$work/run"
chmod 700 "$work/run"
messages=$work/messages.log
cat >"$home/.config/rncbc.org/Qtractor.conf" <<EOF
[AutoSave]
Enabled=false
[Options]
Audio\\ExportExt=wav
Audio\\ExportType=0
Audio\\ExportFormat=3
Logging\\MessagesLog=true
Logging\\MessagesLogPath=$messages
[Plugins]
OpenEditor=false
EOF

startXvfb
export DISPLAY=$display

# A JACK server of its own (by its name no other client on the machine joins it), without real-time
# scheduling: an export runs in JACK's free-wheel mode anyway.
export JACK_DEFAULT_SERVER=trivelle-check-qtractor-$$
jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r $rate -p $period >"$work/jackd.log" 2>&1 &
jackPid=$!
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(tail -3 "$work/jackd.log")"
hostBlock=$(jack_bufsize | awk '{ print $NF; exit }')

preload=""
if [ -n "$standIn" ]; then
    cc -O2 -shared -fPIC -o "$work/alsa-seq-stand-in.so" "$standIn"
    preload=$work/alsa-seq-stand-in.so
fi

# The id of the first top-level window whose title matches the extended regular expression.
windowId() { windows | grep -E -- "\"$1\"" | head -1 | awk '{ print $1 }'; }
logLines() {
    local n
    n=$(grep -c -F -- "$1" "$messages" 2>/dev/null) || true
    echo "${n:-0}"
}

startQtractor() {
    local session=$1 opened
    opened=$(logLines "Open session: \"$session\"")
    LD_PRELOAD=$preload HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
        XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$work/run LV2_PATH=$lv2dir \
        qtractor "$session" >>"$work/qtractor.log" 2>&1 &
    qtractorPid=$!
    for _ in $(seq 300); do
        kill -0 "$qtractorPid" 2>/dev/null || fail "Qtractor ended at start-up (log: $(tail -3 "$work/qtractor.log"))"
        [ "$(logLines "Open session: \"$session\"")" -gt "$opened" ] &&
            [ -n "$(windowId "$session( \[modified\])? — Qtractor")" ] && break
        sleep 0.1
    done
    [ "$(logLines "Open session: \"$session\"")" -gt "$opened" ] || fail "Qtractor did not open $session"
    grep -q -i 'engine could not be started' "$messages" && fail "Qtractor's audio/MIDI engine did not start"
    sleep 0.5
}

# Track > Export Tracks > Audio through the menu's keys, the file name typed in, then the Master bus in the
# list of outputs and OK clicked where Qtractor 0.9.31 lays them out (the first output a fixed way from the
# dialog's top left, OK from its bottom right). Keys do not reach those two dependably: tabbing forward
# crosses the range's fields, which turns the range into a custom one; backwards it reaches the list, but
# then neither Return nor OK's own key took.
exportAudio() {
    local session=$1 out=$2 main dialog geometry x y w h completed
    completed=$(logLines "export: \"$out\" complete")
    main=$(windowId "$session( \[modified\])? — Qtractor")
    for _ in 1 2 3; do
        xdotool windowfocus --sync "$main"
        xdotool key alt+t
        sleep 0.4
        xdotool key x
        sleep 0.3
        xdotool key a
        for _ in $(seq 30); do
            dialog=$(windowId "Export Audio Tracks — Qtractor")
            [ -n "$dialog" ] && break
            sleep 0.1
        done
        [ -n "$dialog" ] && break
        xdotool key Escape Escape
    done
    [ -n "$dialog" ] || fail "Qtractor's export dialog did not open"
    sleep 0.5
    geometry=$(xwininfo -id "$dialog" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
    read -r x y w h <<<"$geometry"
    xdotool windowfocus --sync "$dialog"
    xdotool key ctrl+a
    xdotool type --delay 5 "$out"
    xdotool mousemove $((x + 265)) $((y + 146)) click 1
    sleep 0.3
    xdotool mousemove $((x + w - 143)) $((y + h - 29)) click 1
    for _ in $(seq 600); do
        [ "$(logLines "export: \"$out\" complete")" -gt "$completed" ] && [ -z "$(windowId "Export Audio Tracks — Qtractor")" ] && break
        sleep 0.1
    done
    if [ "$(logLines "export: \"$out\" complete")" -le "$completed" ]; then
        command -v import >/dev/null && import -window root "$work/export-dialog.png" 2>/dev/null || true
        fail "Qtractor did not export $out (the dialog's layout may differ from the one this clicks; CHECK_QTRACTOR_KEEP=1 keeps $work with a screenshot)"
    fi
}

# SIGUSR1 saves the session to its own file without a dialog; SIGTERM then quits. An export lists its file
# in the session, which Qtractor would otherwise ask about in a dialog on the way out.
saveAndQuit() {
    local session=$1 saved
    saved=$(logLines "Save session: \"$session\"")
    kill -USR1 "$qtractorPid"
    for _ in $(seq 300); do
        [ "$(logLines "Save session: \"$session\"")" -gt "$saved" ] && break
        sleep 0.1
    done
    [ "$(logLines "Save session: \"$session\"")" -gt "$saved" ] || fail "Qtractor did not save $session on SIGUSR1"
    kill -TERM "$qtractorPid" 2>/dev/null || true
    for _ in $(seq 300); do
        kill -0 "$qtractorPid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$qtractorPid" 2>/dev/null && fail "Qtractor did not quit on SIGTERM (a dialog holds it?)"
    wait "$qtractorPid" 2>/dev/null || true
    qtractorPid=""
}

stereo=$(writeSession stereo "$work/input.wav" "$uri" Trivelle 0)
startQtractor "$stereo"
exportAudio "$stereo" "$work/qtractor-stereo.wav"
saveAndQuit "$stereo"
cp "$stereo" "$work/stereo-saved.qts"
# The saved session as it is, opened again.
startQtractor "$stereo"
exportAudio "$stereo" "$work/qtractor-reopened.wav"
saveAndQuit "$stereo"
mono=$(writeSession mono "$work/mono.wav" "$uri/mono" "Trivelle Mono" 0)
startQtractor "$mono"
exportAudio "$mono" "$work/qtractor-mono.wav"
saveAndQuit "$mono"
compensated=$(writeSession compensated "$work/input.wav" "$uri" Trivelle 1)
startQtractor "$compensated"
exportAudio "$compensated" "$work/qtractor-compensated.wav"
saveAndQuit "$compensated"
qtractorSeconds=$(seconds)

settings=(--highcut "$setHighCut" --mix "$setMix")
"$render" -q --format float32 --block "$hostBlock" "${settings[@]}" -o "$work/render-$hostBlock.wav" "$work/input.wav"
"$render" -q --format float32 "${settings[@]}" -o "$work/render-512.wav" "$work/input.wav"
"$render" -q --format float32 --block "$hostBlock" "${settings[@]}" -o "$work/render-mono-$hostBlock.wav" "$work/mono.wav"
"$render" -q --format float32 "${settings[@]}" -o "$work/render-mono-512.wav" "$work/mono.wav"

status=0
echo "check-qtractor: Qtractor $version, LV2 at High Cut $setHighCut kHz, Mix $setMix %, $rate Hz, JACK period $hostBlock${standIn:+ (ALSA sequencer stand-in)}"
format=$(audio format "$work/qtractor-stereo.wav")
[ "$format" = "Floating Point PCM 32" ] || fail "Qtractor exported $format, not 32-bit float"

lag=$(audio lag "$work/qtractor-stereo.wav" "$work/render-$hostBlock.wav")
latency=$lag
if [ "$lag" -eq 0 ]; then
    echo "  latency: Qtractor compensates it without being told (output aligned)"
else
    echo "  latency: without \"Latency compensation\" the export is $lag frames late (its last $lag frames lost)"
fi

# compare WHAT EXPORT SAME_CUTS OTHER_CUTS [BOUND|report]: bit-exact against the render with Qtractor's
# block cuts, the difference at least BOUND dB (default 60) below the output with 512-sample blocks, and
# as late as the stereo export.
compare() {
    local late
    late=$(audio lag "$2" "$3")
    compareCuts "$1" "$2" "$3" "$4" "$late" "${5:-60}"
    [ "$late" -eq "$latency" ] || { echo "check-qtractor: $1: $late frames late, the stereo export $latency" >&2; status=1; }
}
compare "stereo track" "$work/qtractor-stereo.wav" "$work/render-$hostBlock.wav" "$work/render-512.wav"

# The saved session: Qtractor's port values and the plug-in's own state both hold the set values.
saved=$(python3 "$hostcheck/state.py" qtractor "$work/stereo-saved.qts" 2>&1 || true)
echo "  saved session: $(tr '\n' ';' <<<"$saved" | sed 's/;$//; s/;/; /')"
grep -q -x "ports highcut=$setHighCut mix=$setMix" <<<"$saved" ||
    { echo "check-qtractor: the saved session's port values are not highcut $setHighCut, mix $setMix" >&2; status=1; }
grep -q -E -x "state highcut=$setHighCut mix=$setMix(\.0)?" <<<"$saved" ||
    { echo "check-qtractor: the plug-in's state in the saved session is not highcut $setHighCut, mix $setMix" >&2; status=1; }
compare "saved session opened again" "$work/qtractor-reopened.wav" "$work/render-$hostBlock.wav" "$work/render-512.wav"

# A mono track with the bundle's mono plug-in: the renderer's mono processing. With other block cuts the
# output matching moves once a block, so the difference depends on the material: said, not held.
compare "mono track, Trivelle Mono" "$work/qtractor-mono.wav" "$work/render-mono-$hostBlock.wav" "$work/render-mono-512.wav" report

# With "Latency compensation" the export must line up with the input, and equal the render of the file
# from the latency on (the plug-in's block cuts there) from that frame on.
compensatedLag=$(audio lag "$work/qtractor-compensated.wav" "$work/render-$hostBlock.wav")
sox "$work/input.wav" "$work/input-ahead.wav" trim "${latency}s"
"$render" -q --format float32 --block "$hostBlock" "${settings[@]}" -o "$work/render-ahead.wav" "$work/input-ahead.wav"
ahead=$(audio diff "$work/qtractor-compensated.wav" "$work/render-ahead.wav" "$latency")
if [ "$compensatedLag" -eq 0 ]; then
    echo "  \"Latency compensation\" ticked: the export is aligned with the input"
else
    echo "check-qtractor: with \"Latency compensation\" the export is $compensatedLag frames late" >&2
    status=1
fi
echo "  \"Latency compensation\" ticked, vs trivelle-render of the file from frame $latency on: $ahead"
[[ $ahead == bit-exact* ]] ||
    { echo "check-qtractor: with \"Latency compensation\" the export is not the render with the cuts Qtractor makes" >&2; status=1; }

echo "  time: $qtractorSeconds s to Qtractor's last export, $(seconds) s in all"
[ $status -eq 0 ] && echo "check-qtractor: Qtractor's output is the renderer's, and its saved session restores the settings"
exit $status
