#!/usr/bin/env bash
# The Debian package: a build configured as a distribution builds it (prefix /usr, runtime only),
# cpack -G DEB, lintian without errors, runtime dependencies found by shlibdeps; then the package
# unpacked into a temporary root with dpkg-deb -x, whose dez converts the sample table with the
# unpacked filter exactly as the dez under test does.
#   deb_test.sh SOURCE_DIR BUILD_DIR DEZ
set -euo pipefail
source=$1 build=$2 dez=$3
fail() { echo "deb_test: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/dez_deb_XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DDEZ_BUILD_TESTS=OFF -DDEZ_BUILD_BENCH=OFF -DDEZ_BUILD_FUZZ=OFF -DDEZ_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" >/dev/null
version=$(sed -n 's/^#define DEZ_VERSION_STRING "\(.*\)"/\1/p' "$build/include/dez/version.h")
deb=$build/dez_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack -G DEB failed"
[[ -f $deb ]] || fail "no $deb"

lint=$(lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges') ||
  fail "lintian reports errors: $lint"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsqlite3-0 libstdc++6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
filter=$root/usr/lib/$multiarch/dez/libdezfilter.so
[[ -f $filter && -f $root/usr/share/man/man1/dez.1.gz && -f $root/usr/share/bash-completion/completions/dez &&
   -f $root/usr/share/doc/dez/copyright ]] || fail "the package lacks files: $(dpkg-deb -c "$deb")"
# Unpacked, not installed: the dynamic loader is told where libdezhost is; libdezhost finds the filter
# beside itself.
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
unset DEZ_FILTER
"$root/usr/bin/dez" --version | grep -qx "filter [0-9]*: $filter" ||
  fail "the unpacked dez loads another filter: $("$root/usr/bin/dez" --version)"
table=$source/examples/CUSTOMER.DBD
"$root/usr/bin/dez" export -f csv "$table" >"$work/unpacked.csv"
"$dez" export -f csv "$table" >"$work/built.csv"
[[ -s $work/built.csv ]] && cmp -s "$work/built.csv" "$work/unpacked.csv" ||
  fail "the unpacked dez prints another table"
echo "deb_test: ok"
