#!/usr/bin/env bash
# The 32-bit Windows build and its tests under Wine: set-up (mingw-w64, Wine,
# the cached cross-built GoogleTest), the native mkqnx4img that makes the
# sample images the same bytes as the native build's, then build and ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/windows-deps.sh
jobs=${JOBS:-$(nproc)}
if [ ! -x build/tools/qnx4img/mkqnx4img ]; then
  bash scripts/deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs" --target mkqnx4img
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
