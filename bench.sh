#!/usr/bin/env bash
# Builds the release preset and runs every benchmark of bench/; each prints its figures as
# "name: value" lines. (The benchmarks live in bench/, so this script cannot be named ./bench.)
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
status=0
for b in build/release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || status=1
done
exit $status
