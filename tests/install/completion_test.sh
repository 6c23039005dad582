#!/usr/bin/env bash
# The bash completion, driven as bash drives it (COMP_WORDS, COMP_CWORD, _dez) against the dez under
# test, in a directory of tables: commands, options, format names and other listed values, and
# definition files in any letter case beside directories.
#   completion_test.sh DEZ COMPLETION
set -euo pipefail
dez=$1 completion=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/dez_completion_XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
touch CUSTOMER.DBD orders.dbd Notes.Dbd CUSTOMER.DBM readme.txt
mkdir APP
failures=0
# check LINE WANT: completing LINE (a trailing space starts a new word) offers exactly WANT, sorted.
check() {
  local line=$1 want=$2 got
  local -a words
  read -ra words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  words[0]=$dez
  got=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _dez; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$completion" "${words[@]}" | sort | xargs)
  if [[ $got != "$want" ]]; then
    echo "completion_test: '$line' gave '$got', want '$want'" >&2
    failures=$((failures + 1))
  fi
}
check "dez ex" "export"
check "dez export --for" "--format"
check "dez export -f " "$("$dez" export --help | sed -n 's/.*-f,--format[^{]*{\([^}]*\)}.*/\1/p' | tr ',' '\n' | sort | xargs)"
check "dez export --format js" "json jsonl"
check "dez export -f csv --dates " "asis iso"
check "dez export --date-order d" "dmy"
check "dez schema --dialect postgres" "postgres postgresql"
check "dez export " "APP/ CUSTOMER.DBD Notes.Dbd orders.dbd"
check "dez export -f csv CUS" "CUSTOMER.DBD"
check "dez info o" "orders.dbd"
check "dez help " "$( ("$dez" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }'; echo help) | sort | xargs)"
check "dez export --encoding cp4" "cp437"
check "dez export -f par" "parquet"
check "dez export --compression " "gzip none snappy zstd"
check "dez export --row-g" "--row-group-size"
check "dez schema -f p" "parquet"
# Every option of every command is offered after a dash.
for command in export schema info tables; do
  want=$("$dez" "$command" --help | grep -oE '^ +-[^ ]+' | tr ',' '\n' | sed -e 's/^ *//' -e 's/[: ].*//' | sort | xargs)
  check "dez $command -" "$want"
done
((failures == 0)) || exit 1
echo "completion_test: ok"
