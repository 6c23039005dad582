#!/usr/bin/env bash
# libdezexport's dynamic symbols: exactly the functions dez/export.h declares (DEZ_API), unmangled and
# unversioned; the export library linked into it keeps its C++ names to itself.
#   export_symbols_test.sh NM LIBRARY HEADER
set -euo pipefail
nm=$1 library=$2 header=$3
export LC_ALL=C
fail() { echo "export_symbols_test: $library: $*" >&2; exit 1; }

expected=$(sed -n 's/^DEZ_API .*[ *]\(dez_[a-z_0-9]*\)(.*/\1/p' "$header" | sort)
[[ -n $expected ]] || fail "no DEZ_API function found in $header"
actual=$("$nm" -D --defined-only "$library" | awk '{ print $NF }' | sort)
if ! differences=$(diff <(echo "$expected") <(echo "$actual")); then
  fail "defined dynamic symbols differ from $header's functions (< missing, > extra):
$(head -20 <<<"$differences")"
fi
for name in $expected; do
  "$nm" -D --defined-only "$library" | grep -Eq "^[0-9a-f]+ T ${name}\$" || fail "$name is not an exported function"
done
