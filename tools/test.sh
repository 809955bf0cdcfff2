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

stage check-deps tools/check-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
stage ctest bash -c "cd build && ctest --output-on-failure -j$jobs"

stage check-lv2 tools/check-lv2.sh

if [ -x tools/validate.sh ]; then
    stage validate tools/validate.sh
fi

stage check-install tools/check-install.sh

stage sanitize-address tools/sanitize.sh address
stage sanitize-fuzz tools/sanitize.sh fuzz
stage sanitize-thread tools/sanitize.sh thread
# The clang tree of the sanitizer and fuzz runs takes files from other packages than the main build.
stage check-deps-asan tools/check-deps.sh build-asan
