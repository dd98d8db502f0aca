#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them; the ratios to the goals are
# printed at the end and kept in build-bench/bench-results.txt (the dialog's
# in build-bench/dialog-bench-results.txt). The images
# and plain files (about 1.5 GB) go to TARNWICK_BENCH_DIR, on the same
# filesystem as the build by default, and are removed afterwards.
# BENCH_REPETITIONS (default 7); further arguments go to the core benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target tarnwick_bench tarnwick_dialog_bench
export TARNWICK_BENCH_DIR=${TARNWICK_BENCH_DIR:-$PWD/build-bench/bench-data}
trap 'rm -rf "$TARNWICK_BENCH_DIR"' EXIT
build-bench/bench/tarnwick_bench --benchmark_repetitions="${BENCH_REPETITIONS:-7}" \
  --benchmark_enable_random_interleaving=true "$@" | tee build-bench/bench-results.txt

# The dialog's bench opens windows: on DISPLAY when there is one, else on a
# virtual X server when Xvfb is installed, else not at all.
dialog_bench=(build-bench/bench/tarnwick_dialog_bench
  --benchmark_repetitions="${BENCH_REPETITIONS:-7}" --benchmark_enable_random_interleaving=true)
if [ -n "${DISPLAY:-}" ]; then
  NO_AT_BRIDGE=1 "${dialog_bench[@]}" | tee build-bench/dialog-bench-results.txt
elif command -v xvfb-run >/dev/null; then
  NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "${dialog_bench[@]}" |
    tee build-bench/dialog-bench-results.txt
else
  echo "bench.sh: no display and no xvfb-run: the dialog's bench did not run" >&2
fi
