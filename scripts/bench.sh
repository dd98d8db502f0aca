#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them; the ratios to the goals are
# printed at the end and kept in build-bench/bench-results.txt. The images
# and plain files (about 1.5 GB) go to TARNWICK_BENCH_DIR, on the same
# filesystem as the build by default, and are removed afterwards.
# BENCH_REPETITIONS (default 7); further arguments go to the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target tarnwick_bench
export TARNWICK_BENCH_DIR=${TARNWICK_BENCH_DIR:-$PWD/build-bench/bench-data}
trap 'rm -rf "$TARNWICK_BENCH_DIR"' EXIT
build-bench/bench/tarnwick_bench --benchmark_repetitions="${BENCH_REPETITIONS:-7}" \
  --benchmark_enable_random_interleaving=true "$@" | tee build-bench/bench-results.txt
