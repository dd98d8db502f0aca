#!/usr/bin/env bash
# The 32-bit Windows build and its tests under Wine: set-up (mingw-w64, Wine,
# the cached cross-built GoogleTest and wxMSW), the native mkqnx4img that
# makes the sample images the same bytes as the native build's, then build,
# the core suites and then the dialog and COM suites under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
# The exact prefixes it made or found, not the links another run may turn.
deps=$(bash scripts/windows-deps.sh)
mapfile -t prefixes <<<"$deps"
jobs=${JOBS:-$(nproc)}
# The native tools: the builder for the sample, the CLI and the sample images
# to compare the Windows ones with (after scripts/test.sh these are built).
if [ ! -f build/CMakeCache.txt ]; then
  bash scripts/deps.sh
  cmake --preset default >/dev/null
fi
cmake --build --preset default -j "$jobs" --target mkqnx4img tarnwick-cli sample_images
cmake --preset windows "${prefixes[@]}" >/dev/null
# ccache's files beside the other cached builds, so that a machine that keeps
# the cache compiles only what changed.
CCACHE_DIR=${CCACHE_DIR:-${TARNWICK_CACHE:-$HOME/.cache/tarnwick}/ccache} \
  cmake --build --preset windows -j "$jobs"

# The prefix of scripts/wine-run.sh. Its server is kept up while a suite runs
# (and 10 s after): started afresh for every test process, it costs seconds
# each time.
export WINEPREFIX=${WINEPREFIX:-${TARNWICK_CACHE:-$HOME/.cache/tarnwick}/wine-i686}
# A failing core suite does not keep the dialog suites from running. Every
# test runs once: a test process that dies, even after its results, fails.
status=0
wineserver -w
wineserver -p10
ctest --preset windows -j "$jobs" --label-exclude dialog || status=$?
wineserver -w

# The dialog programs need a display; Wine's desktop lives on this one for
# the suite's length.
export NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1280x1024x24" \
  sh -c 'wineserver -p10 && exec ctest --preset windows -j "$1" --label-regex dialog' sh "$jobs" ||
  status=$?
wineserver -w
exit $status
