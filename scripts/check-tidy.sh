#!/usr/bin/env bash
# Fails, naming each finding, when clang-tidy (the checks of .clang-tidy, every warning an error)
# finds anything in a C++ source of the repository: the product, its tests, benchmarks and fuzz
# targets, each as the dev preset compiles it (its compile_commands.json; what the build itself
# generates is left out). Runs one clang-tidy per core. Needs the dev preset configured and
# built, so that the headers the build generates exist: ./test does both.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDY_BUILD_DIR:-$root/build/dev}
database=$build/compile_commands.json
if [ ! -f "$database" ]; then
  echo "check-tidy: no $database; configure and build the dev preset first" >&2
  exit 2
fi

# The sources of the tree, each once, the largest first (so no long one starts last).
sources=$(python3 - "$database" "$root" <<'PY'
import json, os, sys
database, root = sys.argv[1], sys.argv[2] + "/"
paths = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and not path.startswith(root + "build/"):
        paths.add(path)
for path in sorted(paths, key=lambda p: (-os.path.getsize(p), p)):
    print(path)
PY
)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "$sources" |
  xargs -d '\n' -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
    >"$log" 2>&1 || status=$?
# clang-tidy's counts ("3 warnings generated.") say nothing the findings do not.
grep -v -E '^[0-9]+ (warning|error)s? (generated|treated as errors?)\.?$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "check-tidy: findings above (the checks are in .clang-tidy)" >&2
  exit 1
fi
echo "check-tidy: $(printf '%s\n' "$sources" | wc -l) sources clean"
