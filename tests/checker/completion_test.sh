#!/usr/bin/env bash
# The bash completion of safeurl-check, run in bash: an option's start completes to the option,
# and a file or directory name holding a blank completes as one word.
#   completion_test.sh <doc/safeurl-check.bash>
set -uo pipefail  # not -e: compopt fails when no completion is under way, as here
source "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch "pass word.txt"
mkdir "ca certs"

failed=0
# expect WANTED WORD...: completing the last WORD gives WANTED (the replies joined by "|").
expect() {
  local wanted=$1
  shift
  COMP_WORDS=(safeurl-check "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _safeurl_check
  local got
  got=$(IFS='|'; echo "${COMPREPLY[*]}")
  if [ "$got" != "$wanted" ]; then
    echo "completing '$*': got '$got', wanted '$wanted'"
    failed=1
  fi
}
expect --connect-timeout --conn
expect "pass word.txt" --password-file pa
expect "pass word.txt" --cacert "pass w"
expect "ca certs" --capath c
expect "" --timeout ""
expect "" --retry-delay ""
expect "--retry-connrefused" --retry-c
expect "--verbose|--version" --ver
exit $failed
