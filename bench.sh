#!/usr/bin/env bash
# Builds the release preset and runs every benchmark of bench/; each prints its figures as
# "name: value" lines (bench/README.md holds the rules they follow). Google Benchmark's tables go
# to standard error. (The benchmarks live in bench/, so this script cannot be named ./bench.)
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh
cmake --preset release >/dev/null
# Other builds share the machine: at most eight jobs.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build --preset release -j "$jobs"
# Qt wants a private runtime folder; give it one when the session has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
status=0
for b in build/release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || status=1
done
exit $status
