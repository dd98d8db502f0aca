#!/usr/bin/env bash
# Builds everything and shows the bundled sample image.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/cli/tarnwick-cli ls -lR build/res/sample.qnx4
