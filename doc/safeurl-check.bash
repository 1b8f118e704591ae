# bash completion for safeurl-check
_safeurl_check() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --password-file | --cacert)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --capath)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --service | --user | --proxy | -j | --timeout | --connect-timeout | --rate | --retry)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--service --user --password-file --json -j --timeout
      --connect-timeout --cacert --capath --proxy --rate --retry --help --version" -- "$cur"))
  fi
}
complete -F _safeurl_check safeurl-check
