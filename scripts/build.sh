#!/usr/bin/env bash
# Configures and builds the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# ccache's hits do not depend on where the clone is.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
