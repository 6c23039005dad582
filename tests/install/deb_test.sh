#!/usr/bin/env bash
# The Debian packages: a build configured as a distribution builds it (prefix /usr, runtime only),
# cpack -G DEB makes dez, libdezhost0, libdezexport0 and libdezhost-dev, lintian finds no errors or
# warnings in them, runtime dependencies come from shlibdeps and each package depends on the
# libraries'; then the four are unpacked into one temporary root with dpkg-deb -x, whose dez
# converts the sample table with the unpacked filter exactly as the dez under test does, and so does
# a C program built against the unpacked headers and libdezexport.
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
arch=$(dpkg --print-architecture)
packages=(dez libdezhost0 libdezhost-dev libdezexport0)
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack -G DEB failed"
debs=()
for package in "${packages[@]}"; do
  deb=$build/${package}_${version}_$arch.deb
  [[ -f $deb ]] || fail "no $deb (made: $(ls "$build"/*.deb))"
  debs+=("$deb")
done
tool=${debs[0]} library=${debs[1]} development=${debs[2]} export_library=${debs[3]}

lint=$(lintian --fail-on error,warning "${debs[@]}" 2>&1) ||
  fail "lintian reports errors or warnings: $(grep -v 'running with root privileges' <<<"$lint")"
depends=$(dpkg-deb -f "$tool" Depends)
for library_package in libc6 libsqlite3-0 libstdc++6 "libdezhost0 (= $version)"; do
  [[ $depends == *"$library_package"* ]] || fail "dez's Depends lacks $library_package: $depends"
done
for library_package in "libdezhost0 (= $version)" "libdezexport0 (= $version)"; do
  [[ $(dpkg-deb -f "$development" Depends) == *"$library_package"* ]] ||
    fail "libdezhost-dev does not depend on $library_package: $(dpkg-deb -f "$development" Depends)"
done
depends=$(dpkg-deb -f "$export_library" Depends)
for library_package in libc6 libsqlite3-0 libpq5 libstdc++6 "libdezhost0 (= $version)"; do
  [[ $depends == *"$library_package"* ]] || fail "libdezexport0's Depends lacks $library_package: $depends"
done
[[ $(dpkg-deb -f "$tool" Depends) != *libdezexport* ]] || fail "dez depends on libdezexport0, which it does not use"
[[ $(dpkg-deb -f "$library" Depends) != *libdezhost* ]] || fail "libdezhost0 depends on itself"
# Each file in its package: the tool, the library and module, the development files.
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect_in() {
  local deb=$1 path
  shift
  for path in "$@"; do
    contents "$deb" | grep -qx "./$path" || fail "$(basename "$deb") lacks $path: $(contents "$deb")"
  done
}
expect_in "$tool" usr/bin/dez usr/share/man/man1/dez.1.gz usr/share/bash-completion/completions/dez \
  usr/share/doc/dez/copyright usr/share/doc/dez/changelog.gz
expect_in "$library" "usr/lib/$multiarch/libdezhost.so.$version" "usr/lib/$multiarch/dez/libdezfilter.so" \
  usr/share/doc/libdezhost0/copyright usr/share/doc/libdezhost0/changelog.gz
expect_in "$export_library" "usr/lib/$multiarch/libdezexport.so.$version" usr/share/doc/libdezexport0/copyright \
  usr/share/doc/libdezexport0/changelog.gz
expect_in "$development" "usr/lib/$multiarch/libdezhost.so" usr/include/dez/dez.h usr/include/dez/DezHost.h \
  "usr/lib/$multiarch/pkgconfig/dezhost.pc" "usr/lib/$multiarch/cmake/dez/dezConfig.cmake" \
  "usr/lib/$multiarch/libdezexport.so" usr/include/dez/export.h "usr/lib/$multiarch/pkgconfig/dezexport.pc" \
  usr/share/doc/libdezhost-dev/copyright
! contents "$tool" | grep -q "usr/lib/" || fail "dez holds library files: $(contents "$tool")"
! contents "$library" | grep -Eq "usr/(bin|include)/|/libdezhost\.so\$|pkgconfig|cmake" ||
  fail "libdezhost0 holds other files: $(contents "$library")"
! contents "$library" | grep -q "libdezexport" || fail "libdezhost0 holds libdezexport: $(contents "$library")"
! contents "$export_library" | grep -Eq "usr/(bin|include)/|/libdezexport\.so\$|libdezhost|pkgconfig|cmake" ||
  fail "libdezexport0 holds other files: $(contents "$export_library")"

root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
filter=$root/usr/lib/$multiarch/dez/libdezfilter.so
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
cc -std=c99 -Wall -Werror -I"$root/usr/include" "$source/examples/embed/export_table.c" -L"$root/usr/lib/$multiarch" \
  -ldezexport -ldezhost -o "$work/export_table"
"$work/export_table" - "$table" >"$work/export.csv" 2>/dev/null
cmp -s "$work/built.csv" "$work/export.csv" || fail "dez_export of the unpacked libdezexport prints another table"
# The packaged .pc files name plain paths.
pc=$root/usr/lib/$multiarch/pkgconfig/dezfilter.pc
filter=$(PKG_CONFIG_SYSROOT_DIR= pkg-config --variable=filter "$pc")
[[ $filter == "/usr/lib/$multiarch/dez/libdezfilter.so" ]] || fail "dezfilter.pc names the filter as $filter"
echo "deb_test: ok"
