#!/usr/bin/env bash
# Builds everything and opens the bundled sample disk (two QNX partitions) in
# the dialog program; without a display, lists the sample with the CLI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/tarnwick ]; then
  exec build/app/tarnwick --drive 0=build/res/sample-disk.img
fi
echo "No display: listing the sample with tarnwick-cli instead of opening the dialog." >&2
build/cli/tarnwick-cli ls -lR build/res/sample.qnx4
