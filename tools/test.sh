#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs every check: that the install list holds every package the build used, the
# unit and integration tests, the LV2 bundle check, the host validator on both formats, the install and
# the Debian package, and the sanitizer and fuzz runs. Exits non-zero when anything fails. Each stage
# prints when it starts and how long it took; the table of all of them comes last.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/stages.sh

stage build tools/build.sh

jobs=$(nproc 2>/dev/null || echo 2)

# The checks of the release tree and the sanitizer trees share nothing but the sources, so they run side
# by side: the sanitizer trees compile while the release checks, mostly on one core, run.
release_checks() {
    stage ctest bash -c "cd build && ctest --output-on-failure -j$jobs"
    stage check-deps tools/check-deps.sh
    stage check-lv2 tools/check-lv2.sh
    stage validate tools/validate.sh
    stage check-install tools/check-install.sh
}
sanitizer_runs() {
    stage sanitize-address tools/sanitize.sh address
    stage sanitize-thread tools/sanitize.sh thread
    # The clang tree of the sanitizer and fuzz runs takes files from other packages than the main build.
    stage check-deps-asan tools/check-deps.sh build-asan
}
side_by_side release_checks sanitizer_runs

# Fuzzing last, with the machine to itself: each target's minute gets the whole of its core.
stage sanitize-fuzz tools/sanitize.sh fuzz
