#!/usr/bin/env bash
# Builds every fuzz target of fuzz/ with clang and libFuzzer (AddressSanitizer and UBSan on) in
# build/fuzz, or in $FUZZ_BUILD_DIR when set, and runs each for the given number of seconds
# (default 60), all at once, each on a fresh copy of its seed corpus fuzz/corpus/<target>/ and
# with its dictionary fuzz/<target>.dict when there is one.
# Prints per target the executions, the coverage (cov and ft from libFuzzer's final stats) and the
# findings (crash, leak, timeout and out-of-memory inputs, kept in <build>/run/<target>/findings/),
# each with its input in base64 and the report libFuzzer or the sanitizer gave (the stack).
# Exits non-zero when anything was found or a target stopped early without a finding. To keep a finding as a regression input that ./test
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
declare -A pids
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
  pids[$name]=$!
done
echo "fuzzing ${targets[*]} for ${seconds}s each"
declare -A exits
for name in "${targets[@]}"; do
  exits[$name]=0
  wait "${pids[$name]}" || exits[$name]=$?
done

# The report of the first finding in a libFuzzer log: from the line that names what went wrong
# to the sanitizer's or libFuzzer's SUMMARY line (at most 80 lines), else the log's last lines.
report() {
  local report
  report=$(awk '/invariant failed|runtime error|ALARM:|ERROR:/ { on = 1 }
                on { print; if (++n == 80) exit }
                on && /^SUMMARY:/ { exit }' "$1")
  [ -n "$report" ] || report=$(tail -n 40 "$1")
  printf '%s\n' "$report" | sed 's/^/    /'
}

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
    while IFS= read -r finding; do
      echo "  $finding"
      echo "    input (base64): $(base64 -w 0 "$finding")"
    done < <(find "$dir/findings" -type f | sort)
    report "$log"
  elif [ "${exits[$name]}" -ne 0 ]; then
    status=1
    echo "  stopped with status ${exits[$name]} and no finding:"
    report "$log"
  fi
done
exit $status
