#!/usr/bin/env bash
# Fails, naming each file, when a C++ file of the repository is not as clang-format writes it.
# To fix: git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format -i
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror
