#!/usr/bin/env bash
# The filter's dynamic symbols: it defines exactly the 23 names of the binary interface (21 functions,
# VwDezId and version) and leaves the six host utility functions to the loading process.
# Usage: exports_test.sh NM LIBRARY
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 NM LIBRARY" >&2
  exit 2
fi
nm=$1
library=$2
export LC_ALL=C

functions="SODummy VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionData
VwLocalDown VwLocalUp VwSetData VwSetSectionData VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen
VwStreamRead VwStreamReadRecord VwStreamSection VwStreamSeek VwStreamTell"
data="VwDezId version"
imports="SYSNativeAlloc SYSNativeFree SYSNativeLock SYSNativeUnlock UTGetGlobalOption UTwsstrcpy"

status=0
fail() {
  echo "exports_test: $library: $*" >&2
  status=1
}

defined=$("$nm" -D --defined-only "$library")
undefined=$("$nm" -D --undefined-only "$library")

# Exactly these names, no more and no fewer; the sanitizer builds add none, so nothing is filtered.
expected_names=$(printf '%s\n' $functions $data | sort)
actual_names=$(awk '{ print $NF }' <<<"$defined" | sort)
if [ "$(wc -l <<<"$expected_names")" -ne 23 ]; then
  fail "the expected list does not hold 23 names"
fi
if ! differences=$(diff <(echo "$expected_names") <(echo "$actual_names")); then
  fail "defined dynamic symbols differ from the interface (< missing, > extra):"
  echo "$differences" >&2
fi

# Unmangled, unversioned, and of the right kind: code for the functions, data for the two objects.
for name in $functions; do
  grep -Eq "^[0-9a-f]+ T ${name}\$" <<<"$defined" || fail "$name is not an exported function"
done
for name in $data; do
  grep -Eq "^[0-9a-f]+ [RDB] ${name}\$" <<<"$defined" || fail "$name is not an exported data object"
done

for name in $imports; do
  grep -Eq "^ +U ${name}\$" <<<"$undefined" || fail "$name is not left undefined for the host"
done

exit $status
