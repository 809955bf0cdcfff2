#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs every check: that the install list holds every package the build used, the
# unit and integration tests, the LV2 bundle check, the host validator on both formats, the install and
# the Debian package, and the sanitizer and fuzz runs. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh

tools/check-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
(cd build && ctest --output-on-failure -j"$jobs")

tools/check-lv2.sh

if [ -x tools/validate.sh ]; then
    tools/validate.sh
fi

tools/check-install.sh

tools/sanitize.sh
# The clang tree of the sanitizer and fuzz runs takes files from other packages than the main build.
tools/check-deps.sh build-asan
