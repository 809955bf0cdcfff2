# SPDX-License-Identifier: GPL-3.0-or-later
# What the host checks (tools/check-*.sh) share; sourced by them from the top of the source tree, after
# they set checkName (check-audacity, ...) and build (the build folder). It gives:
#   fail, needs and failIfMissing: the Debian packages that are missing named, nothing installed;
#   needBuild lv2|vst3|render...: those built there ($lv2dir made absolute, $vst3, $render);
#   beginCheck: a temporary folder $work, removed on the way out unless <CHECK_NAME>_KEEP is set, after
#     stopHost (each script's own: it ends the processes it started) and Xvfb; seconds since then;
#   programme, startXvfb, windows, audio and compareCuts for the checks that compare exports with the
#     renderer.
# shellcheck shell=bash
# The caller's: checkName, build, and for the comparisons rate, host, hostBlock and status.
# shellcheck disable=SC2154
hostcheck=$(dirname "${BASH_SOURCE[0]}")
lv2dir=$build/Trivelle_artefacts/Release/LV2
vst3=$build/Trivelle_artefacts/Release/VST3/Trivelle.vst3
render=$build/tools/render/trivelle-render
missing=()

fail() {
    echo "$checkName: $*" >&2
    exit 1
}

# needs COMMAND:PACKAGE...: the package of each command that is not on the PATH is missing (type -P: the
# sox wrapper below would answer for sox).
needs() {
    local need
    for need; do
        type -P "${need%%:*}" >/dev/null || missing+=("${need#*:}")
    done
}

failIfMissing() {
    [ ${#missing[@]} -eq 0 ] && return 0
    local packages
    packages=$(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++' | tr '\n' ' ')
    fail "missing Debian packages: ${packages% } (apt-get install ${packages% })"
}

needBuild() {
    local piece
    for piece; do
        case $piece in
        lv2)
            [ -f "$lv2dir/Trivelle.lv2/manifest.ttl" ] || fail "$lv2dir/Trivelle.lv2 is missing; build the LV2 first"
            lv2dir=$(cd "$lv2dir" && pwd)
            ;;
        vst3)
            [ -d "$vst3" ] || fail "$vst3 is missing; build the VST3 first"
            vst3=$(cd "$vst3" && pwd)
            ;;
        render) [ -x "$render" ] || fail "$render is missing; build trivelle-render first" ;;
        esac
    done
}

# sox warns about the WAV headers the hosts write (no extensible format chunk); they are fine.
sox() { command sox -V1 "$@"; }

stopHost() { :; }
xvfbPid=""
beginCheck() {
    work=$(mktemp -d)
    trap cleanup EXIT
    trap 'exit 143' TERM INT
    started=$(date +%s.%N)
}
cleanup() {
    local keep
    keep=$(tr 'a-z-' 'A-Z_' <<<"$checkName")_KEEP
    stopHost
    [ -n "$xvfbPid" ] && kill "$xvfbPid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${!keep:-}" ] || rm -rf "$work"
}
seconds() { awk -v now="$(date +%s.%N)" -v then="$started" 'BEGIN { printf "%.1f", now - then }'; }

# programme [SOX EFFECT...]: a programme-like test signal at $rate, different in each channel so that a
# swap would show: $work/left.wav pink noise with a slow level swell, $work/right.wav a tone pair with a
# burst, $work/input.wav the two as a stereo file with the effects given applied.
programme() {
    sox -R -n -r "$rate" -c 1 -e floating-point -b 32 "$work/left.wav" synth 4 pinknoise gain -14 fade q 0.5 4 1
    sox -R -n -r "$rate" -c 1 -e floating-point -b 32 "$work/right.wav" synth 4 sine 220 sine 3300 \
        remix 1,2 gain -12 tremolo 1.5 60
    sox -M "$work/left.wav" "$work/right.wav" "$work/input.wav" "$@"
}

# Xvfb on a display of its own; $display names it. Xvfb is given none of the check's other descriptors
# (a lock the check holds on 9 stays the check's).
startXvfb() {
    exec 5>"$work/display"
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 9>&- &
    xvfbPid=$!
    exec 5>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    display=:$(head -1 "$work/display")
}
windows() { DISPLAY=$display xwininfo -root -children 2>/dev/null || true; }

audio() { python3 "$hostcheck/audio.py" "$@"; }

# compareCuts WHAT EXPORT SAME_CUTS OTHER_CUTS LAG [BOUND|report]: the host's export, LAG frames on, must
# be bit-exact with the render that has the host's block cuts ($hostBlock), and with the renderer's own
# 512-sample blocks differ by at least BOUND dB (default 60) below the output, unless BOUND is "report":
# the output matching moves once a block, so other block cuts differ by an amount that depends on the
# material. A failure sets status to 1.
compareCuts() {
    local what=$1 ours=$2 sameCuts=$3 otherCuts=$4 lag=$5 bound=${6:-60} same other rms
    same=$(audio diff "$ours" "$sameCuts" "$lag")
    echo "  $what vs trivelle-render --block $hostBlock ($host's block cuts): $same"
    [[ $same == bit-exact* ]] || { echo "$checkName: $what: not bit-exact where the block cuts agree" >&2; status=1; }
    other=$(audio diff "$ours" "$otherCuts" "$lag")
    echo "  $what vs trivelle-render --block 512 (other block cuts): $other"
    rms=$(sed -n 's/.*difference RMS \(-\?[0-9.]*\) dB.*/\1/p' <<<"$other")
    if [ "$bound" != report ] && [ -n "$rms" ] && awk -v r="$rms" -v b="$bound" 'BEGIN { exit !(r > -b) }'; then
        echo "$checkName: $what: with other block cuts the difference is less than $bound dB below the output" >&2
        # shellcheck disable=SC2034
        status=1
    fi
}
