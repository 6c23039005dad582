# bash completion for dez: commands, the options of each (read from `dez CMD --help`, so that they are
# always those of the dez installed), the values of options that list them (-f csv,tsv,..., --dates,
# --dialect ...), encodings, and definition files (.DBD in any letter case) and directories.

# _dez_help CMD: the help text of `dez CMD` (of dez itself for ""), asked once per shell.
_dez_help() {
  local key=_dez_help_${1:-dez}
  if [[ -z ${!key+set} ]]; then
    local text
    # shellcheck disable=SC2086
    text=$(command "${_dez_program:-dez}" $1 --help 2>/dev/null)
    printf -v "$key" '%s' "$text"
  fi
  printf '%s\n' "${!key}"
}

# _dez_commands: the commands `dez --help` lists.
_dez_commands() {
  _dez_help "" | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }'
  echo help
}

# _dez_options CMD: every option name in CMD's help.
_dez_options() {
  _dez_help "$1" | grep -oE '^ +-[^ ]+' | tr ',' '\n' | sed -e 's/^ *//' -e 's/[: ].*//'
}

# _dez_values CMD OPTION: the values CMD's help lists for OPTION as {a,b,c}, or nothing.
_dez_values() {
  _dez_help "$1" | awk -v want="$2" '
    /^ +-/ {
      n = split($1, names, ",")
      for (i = 1; i <= n; ++i) {
        sub(/:.*/, "", names[i])
        if (names[i] == want && match($0, /\{[^}]*\}/)) {
          print substr($0, RSTART + 1, RLENGTH - 2)
          exit
        }
      }
    }' | tr ',' '\n'
}

# _dez_tables WORD: definition files (.DBD in any case) and directories that start with WORD.
_dez_tables() {
  local f
  while IFS= read -r f; do
    if [[ -d $f ]]; then
      printf '%s/\n' "$f"
    elif [[ ${f,,} == *.dbd ]]; then
      printf '%s\n' "$f"
    fi
  done < <(compgen -f -- "$1")
}

_dez() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local _dez_program=${COMP_WORDS[0]}
  local command="" i
  for ((i = 1; i < COMP_CWORD; ++i)); do
    if [[ ${COMP_WORDS[i]} != -* ]]; then
      command=${COMP_WORDS[i]}
      break
    fi
  done
  COMPREPLY=()

  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_dez_commands) $(_dez_options "")" -- "$cur")
    return
  fi
  if [[ $command == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_dez_commands)" -- "$cur")
    return
  fi

  if [[ $prev == -* ]]; then
    local values
    values=$(_dez_values "$command" "$prev")
    if [[ -n $values ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
      return
    fi
    case $prev in
      --encoding)
        mapfile -t COMPREPLY < <(compgen -W "cp437 utf-8 raw cp850 cp852 cp865 cp1252 latin1" -- "$cur")
        return
        ;;
      -o | --output)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
      -j | --jobs | --offset | --limit | --century-from | --delimiter | --null | --schema | --table | --columns | --row-group-size)
        return
        ;;
    esac
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_dez_options "$command")" -- "$cur")
    return
  fi
  compopt -o filenames -o nospace 2>/dev/null
  mapfile -t COMPREPLY < <(_dez_tables "$cur")
  # A table named in full takes a space after it; a directory does not.
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} != */ ]]; then
    compopt +o nospace 2>/dev/null
  fi
}

complete -F _dez dez
