#!/usr/bin/env bash
# The man page: groff finds nothing to warn about, and it names every command that `dez --help` lists
# and every option that `dez --help` and `dez CMD --help` print, as the dez under test prints them.
#   man_test.sh DEZ DEZ.1
set -euo pipefail
dez=$1 page=$2
fail() { echo "man_test: $*" >&2; exit 1; }

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[[ -z $warnings ]] || fail "groff warns: $warnings"

# The page as words: roff's \- is a dash.
text=$(sed 's/\\-/-/g' "$page")
commands=$("$dez" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }')
[[ -n $commands ]] || fail "dez --help lists no commands"
missing=()
for command in $commands; do
  grep -qE "^\\.(B|TP|SS).*\\b$command\\b" <<<"$text" || missing+=("command $command")
done
for command in "" $commands; do
  # The first column of each option line: "-f,--format TEXT:{...}" gives -f and --format.
  for option in $("$dez" $command --help | grep -oE '^ +-[^ ]+' | tr ',' '\n' | sed -e 's/^ *//' -e 's/[: ].*//'); do
    grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" <<<"$text" || missing+=("dez $command $option")
  done
done
((${#missing[@]} == 0)) || fail "not in $page: ${missing[*]}"
echo "man_test: ok"
