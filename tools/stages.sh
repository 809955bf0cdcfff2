# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by tools/test.sh and tools/demo.sh: `stage NAME COMMAND...` runs one stage with a timestamp at
# its start and its duration at its end, and the table of every stage's duration is printed when the
# script leaves (also after a failure, naming the stage that failed), so every log shows where the time went.

stage_names=()
stage_seconds=()
stage_started_at=$(date +%s)
stage_current=""

stage() {
    local name=$1; shift
    local start
    start=$(date +%s)
    stage_current=$name
    echo "== [$(date '+%H:%M:%S')] stage $name"
    "$@"
    local took=$(( $(date +%s) - start ))
    stage_names+=("$name")
    stage_seconds+=("$took")
    stage_current=""
    echo "== [$(date '+%H:%M:%S')] stage $name done in $(stage_format "$took")"
}

stage_format() {
    printf '%d min %02d s' $(( $1 / 60 )) $(( $1 % 60 ))
}

stage_summary() {
    local status=$?
    echo "== Stages ($(basename "$0"), $(nproc 2>/dev/null || echo '?') cores):"
    local i
    for i in "${!stage_names[@]}"; do
        printf '   %-28s %s\n' "${stage_names[$i]}" "$(stage_format "${stage_seconds[$i]}")"
    done
    if [ -n "$stage_current" ]; then
        printf '   %-28s FAILED (exit %d)\n' "$stage_current" "$status"
    fi
    printf '   %-28s %s\n' "total" "$(stage_format $(( $(date +%s) - stage_started_at )))"
}
trap stage_summary EXIT
