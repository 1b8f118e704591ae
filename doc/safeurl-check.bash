# bash completion for safeurl-check
_safeurl_check() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  # One reply a line, so that a file name holding blanks stays one word; "filenames" has bash
  # quote what it inserts.
  case $prev in
    --password-file | --cacert)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --capath)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --service | --user | --proxy | -j | --timeout | --connect-timeout | --rate | --retry | \
      --retry-delay | --retry-max-time)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--service --user --password-file --json --fail -j
      --timeout --connect-timeout --cacert --capath --proxy --rate --retry --retry-connrefused
      --retry-delay --retry-max-time -s --silent -v --verbose -h --help -V --version" -- "$cur")
  fi
}
complete -F _safeurl_check safeurl-check
