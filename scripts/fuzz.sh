#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a
# bounded time. FUZZ_SECONDS per target (default 60); FUZZ_TARGETS to pick
# some. The corpus grows in build-fuzz/run/corpus between runs; inputs that
# crash, hang or allocate too much land in build-fuzz/run/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
cmake --preset fuzz >/dev/null
targets=(${FUZZ_TARGETS:-fuzz_image fuzz_patched_image fuzz_cli fuzz_partition_table fuzz_qnx6 fuzz_container})
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}" fuzz_make_seeds
seconds=${FUZZ_SECONDS:-60}
run=build-fuzz/run
rm -rf "$run/seeds"
build-fuzz/fuzz/fuzz_make_seeds "$run/seeds"

# fuzz_container starts from containers the tools of the field write of a
# seed image. (Debian's libyal archives carry no coverage or ASan of their
# own: what it finds inside them, it finds through the interceptors, as the
# copy past libqcow's buffer that sources/qcow_check.cpp now keeps out.)
if [[ " ${targets[*]} " == *" fuzz_container "* ]]; then
  mkdir -p "$run/seeds/container"
  image=$(ls "$run/seeds/image/"* | head -1)
  ewfacquirestream -q -c deflate:best -t "$run/seeds/container/c" <"$image" >/dev/null
  ewfacquirestream -q -c none -t "$run/seeds/container/u" <"$image" >/dev/null
  for format in vmdk vpc vhdx qcow2; do
    qemu-img convert -f raw -O $format "$image" "$run/seeds/container/disk.$format"
  done
fi

scratch_parent=/dev/shm
[ -d "$scratch_parent" ] || scratch_parent=${TMPDIR:-/tmp}
export TARNWICK_FUZZ_SCRATCH=$(mktemp -d "$scratch_parent/tarnwick-fuzz.XXXXXX")
trap 'rm -rf "$TARNWICK_FUZZ_SCRATCH"' EXIT

declare -A max_len=([fuzz_image]=131072 [fuzz_patched_image]=4096 [fuzz_cli]=131072
  [fuzz_partition_table]=65536 [fuzz_qnx6]=131072 [fuzz_container]=400000)
# The command line reports every damaged entry on stderr: those lines are
# dropped (libFuzzer keeps its own and the sanitizers' reports).
# libewf 20140813 leaks a chunk's buffers on some failed reads (inside it,
# bounded by what one open reads): the container target looks for faults, not leaks.
declare -A extra=([fuzz_cli]=-close_fd_mask=2 [fuzz_container]=-detect_leaks=0)
declare -A asan=([fuzz_container]=detect_leaks=0)
failed=()
for target in "${targets[@]}"; do
  corpus=$run/corpus/$target
  artifacts=$run/artifacts/$target
  mkdir -p "$corpus" "$artifacts" "$run/seeds/${target#fuzz_}"
  echo "== $target: ${seconds}s"
  # A damaged image may never make the reader allocate more than the image
  # holds or spend seconds on one input.
  if ! ASAN_OPTIONS=${asan[$target]:-${ASAN_OPTIONS:-}} build-fuzz/fuzz/$target -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=64 \
    -rss_limit_mb=2048 -max_len="${max_len[$target]}" ${extra[$target]:-} -artifact_prefix="$artifacts/" \
    -print_final_stats=1 "$corpus" "$run/seeds/${target#fuzz_}" 2>"$run/$target.log"; then
    failed+=("$target")
    tail -n 60 "$run/$target.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$run/$target.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $run/artifacts)" >&2
  exit 1
fi
