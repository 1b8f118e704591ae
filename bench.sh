#!/usr/bin/env bash
# Builds the release preset and runs every benchmark of bench/; each prints its figures as
# "name: value" lines. (The benchmarks live in bench/, so this script cannot be named ./bench.)
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
# Qt wants a private runtime folder; give it one when the session has none.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
status=0
for b in build/release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || status=1
done
exit $status
