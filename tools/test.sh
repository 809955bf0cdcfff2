#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs the tests. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh

jobs=$(nproc 2>/dev/null || echo 2)
# Editor and hosting tests open no window, but some framework paths want a display name.
(cd build && ctest --output-on-failure -j"$jobs")
