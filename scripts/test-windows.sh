#!/usr/bin/env bash
# The 32-bit Windows build and its tests under Wine: set-up (mingw-w64, Wine,
# the cached cross-built GoogleTest), the native mkqnx4img that makes the
# sample images the same bytes as the native build's, then build and ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/windows-deps.sh
jobs=${JOBS:-$(nproc)}
# The native tools: the builder for the sample, the CLI and the sample images
# to compare the Windows ones with (after scripts/test.sh these are built).
if [ ! -f build/CMakeCache.txt ]; then
  bash scripts/deps.sh
  cmake --preset default >/dev/null
fi
cmake --build --preset default -j "$jobs" --target mkqnx4img tarnwick-cli sample_images
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
