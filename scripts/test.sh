#!/usr/bin/env bash
# Builds everything and runs every test; the dialog tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset default -j "$(nproc)"
# Then each fuzz target for a short bounded time (clang, ASan, UBSan).
FUZZ_SECONDS="${FUZZ_SECONDS:-25}" bash scripts/fuzz.sh
