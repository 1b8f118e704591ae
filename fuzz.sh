#!/usr/bin/env bash
# Builds every fuzz target of fuzz/ with clang and libFuzzer (AddressSanitizer and UBSan on) in
# build/fuzz, or in $FUZZ_BUILD_DIR when set, and runs each for the given number of seconds
# (default 60), all at once, each on a fresh copy of its seed corpus fuzz/corpus/<target>/ and
# with its dictionary fuzz/<target>.dict when there is one.
# Prints per target the executions, the coverage (cov and ft from libFuzzer's final stats) and the
# findings (crash, leak, timeout and out-of-memory inputs, kept in <build>/run/<target>/findings/).
# Exits non-zero when anything was found. To keep a finding as a regression input that ./test
# replays, copy it into fuzz/corpus/<target>/. (Named fuzz.sh because the targets live in fuzz/.)
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: ./fuzz.sh [seconds per target]" >&2
  exit 2
fi

scripts/ensure-deps.sh
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null

targets=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" _fuzz.cpp)
  targets+=("$name")
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

run="$build/run"
pids=()
for name in "${targets[@]}"; do
  dir="$run/$name"
  rm -rf "$dir"
  mkdir -p "$dir/findings"
  cp -r "fuzz/corpus/$name" "$dir/corpus"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  (
    cd "$dir"
    exec "$build/tests/fuzz/targets/fuzz_$name" -max_total_time="$seconds" "${dict[@]}" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=findings/ corpus \
      >log 2>&1
  ) &
  pids+=($!)
done
echo "fuzzing ${targets[*]} for ${seconds}s each"
for pid in "${pids[@]}"; do wait "$pid" || true; done

status=0
for name in "${targets[@]}"; do
  dir="$run/$name"
  log="$dir/log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  findings=$(find "$dir/findings" -type f | wc -l)
  echo "$name: executions ${execs:-0}, cov ${cov:-0}, ft ${ft:-0}, findings $findings"
  if [ "$findings" -ne 0 ]; then
    status=1
    find "$dir/findings" -type f | sed 's/^/  /'
    grep -m1 -E 'ERROR|invariant failed|runtime error' "$log" | sed 's/^/  /' || true
  fi
done
exit $status
