# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by tools/test.sh and tools/demo.sh.
#   stage NAME COMMAND...   runs one stage, with a timestamp at its start and its duration at its end; a
#                           failing stage stops the script (under set -e), named as the one that failed.
#   side_by_side LANE...    runs each named shell function as a lane of its own, all at once (each lane
#                           runs its stages one after another and stops at its first failure). A lane's
#                           output goes to its own log (stage-logs/LANE.log), shown whole when the lane
#                           ends; fails after every lane has ended if any lane failed.
# The table of every stage's duration is printed when the script leaves (also after a failure, naming the
# stages that failed and where their output is), so every log shows where the time went.

stage_log_dir="$(pwd)/stage-logs"
stage_record=$(mktemp)
stage_started_at=$(date +%s)

stage_now() {
    date '+%H:%M:%S'
}

stage_format() {
    printf '%d min %02d s' $(($1 / 60)) $(($1 % 60))
}

stage() {
    local name=$1
    shift
    local start status=0
    start=$(date +%s)
    echo "== [$(stage_now)] stage $name"
    "$@" || status=$?
    local took=$(($(date +%s) - start))
    printf '%s\t%s\t%s\n' "$name" "$took" "$status" >>"$stage_record"
    if [ "$status" -ne 0 ]; then
        echo "== [$(stage_now)] stage $name FAILED (exit $status) after $(stage_format "$took")"
        return "$status"
    fi
    echo "== [$(stage_now)] stage $name done in $(stage_format "$took")"
}

side_by_side() {
    mkdir -p "$stage_log_dir"
    local -A lane_of=()
    local lane pid status failed=()
    for lane in "$@"; do
        # set -e again inside the lane: a function run in the background does not inherit the caller's.
        (
            set -e
            "$lane"
        ) >"$stage_log_dir/$lane.log" 2>&1 &
        lane_of[$!]=$lane
        echo "== [$(stage_now)] lane $lane started beside the others (output: stage-logs/$lane.log)"
    done
    while [ ${#lane_of[@]} -gt 0 ]; do
        status=0
        wait -n -p pid "${!lane_of[@]}" || status=$?
        lane=${lane_of[$pid]}
        unset "lane_of[$pid]"
        echo "== [$(stage_now)] lane $lane ended (exit $status); its output:"
        sed "s/^/[$lane] /" "$stage_log_dir/$lane.log"
        [ "$status" -eq 0 ] || failed+=("$lane")
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "== [$(stage_now)] failed: ${failed[*]} (output above, and in stage-logs/)"
        return 1
    fi
}

stage_summary() {
    local status=$?
    echo "== Stages ($(basename "$0"), $(nproc 2>/dev/null || echo '?') cores; stages in lanes overlap):"
    local name took result
    while IFS=$'\t' read -r name took result; do
        if [ "$result" = 0 ]; then
            printf '   %-28s %s\n' "$name" "$(stage_format "$took")"
        else
            printf '   %-28s %s  FAILED (exit %s)\n' "$name" "$(stage_format "$took")" "$result"
        fi
    done <"$stage_record"
    printf '   %-28s %s%s\n' "total" "$(stage_format $(($(date +%s) - stage_started_at)))" \
        "$([ "$status" -eq 0 ] || echo "  (exit $status)")"
    rm -f "$stage_record"
}
trap stage_summary EXIT
