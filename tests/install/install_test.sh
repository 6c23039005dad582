#!/usr/bin/env bash
# An install into a temporary prefix, then what its users do with it, from the prefix alone: the
# layout, each public header compiled by itself, a C program built through pkg-config dezhost and a
# C++ program built through find_package(dez), both printing the sample table as the installed
# `dez export` does; the same for dez_export (pkg-config dezexport, dez::export), whose files are
# those of `dez export`, and libdezexport finding libdezhost from its own place when the prefix moves;
# `dez --version` naming the installed filter, and DEZ_FILTER overriding it.
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR [FILE...]
set -euo pipefail
build=$1 source=$2 libdir=$3
shift 3  # the rest: more files the install must hold
work=$(mktemp -d "${TMPDIR:-/tmp}/dez_install_XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/dez "$libdir/libdezhost.so.0" "$libdir/libdezhost.so" "$libdir/dez/libdezfilter.so" \
         "$libdir/libdezexport.so.0" "$libdir/libdezexport.so" include/dez/export.h "$libdir/pkgconfig/dezexport.pc" \
         include/dez/dez.h include/dez/version.h include/dez/DezHost.h include/dez/Render.h include/dez/ShortestReal.h \
         include/dez/TextCodec.h include/dez/DezFilter.h "$libdir/pkgconfig/dezhost.pc" \
         "$libdir/pkgconfig/dezfilter.pc" "$libdir/cmake/dez/dezConfig.cmake" \
         share/doc/dez/README.md share/doc/dez/LICENSE "$@"; do
  [[ -e $prefix/$f ]] || fail "$f is not installed"
done
[[ -L $prefix/$libdir/libdezhost.so ]] || fail "libdezhost.so is not the development link"
soname=$(readelf -d "$prefix/$libdir/libdezhost.so.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname == libdezhost.so.0 ]] || fail "SONAME is '$soname'"
[[ -L $prefix/$libdir/libdezexport.so ]] || fail "libdezexport.so is not the development link"
soname=$(readelf -d "$prefix/$libdir/libdezexport.so.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname == libdezexport.so.0 ]] || fail "libdezexport's SONAME is '$soname'"
filtername=$(readelf -d "$prefix/$libdir/dez/libdezfilter.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ -z $filtername || $filtername == libdezfilter.so ]] || fail "the filter module is versioned: $filtername"
if grep -rlI --exclude='*.md' "$source" "$prefix" >/dev/null; then
  fail "installed files name the source tree: $(grep -rlI --exclude='*.md' "$source" "$prefix" | head -3)"
fi

# Every public header stands alone.
for h in dez.h export.h version.h DezHost.h Render.h ShortestReal.h TextCodec.h DezFilter.h; do
  echo "#include <dez/$h>" | c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ -I"$prefix/include" - ||
    fail "dez/$h does not compile alone in C++17"
done
for h in dez.h export.h version.h DezFilter.h; do
  printf "#include <dez/%s>\nint dez_header_check;\n" "$h" | cc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c -I"$prefix/include" - ||
    fail "dez/$h does not compile alone in C99"
done

table=$source/examples/CUSTOMER.DBD
"$prefix/bin/dez" export -f csv "$table" >"$work/expected.csv"
[[ -s $work/expected.csv ]] || fail "the installed dez printed nothing"
# dez --version names the filter by a plain path, without bin/../ steps.
version=$("$prefix/bin/dez" --version)
grep -qx "filter [0-9]*: $prefix/$libdir/dez/libdezfilter.so" <<<"$version" ||
  fail "dez --version names the filter as: $(sed -n 2p <<<"$version")"

# C, through pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
mkdir "$work/c" && cp "$source/examples/embed/print_csv.c" "$work/c/"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags dezhost) "$work/c/print_csv.c" \
  $(pkg-config --libs dezhost) -Wl,-rpath,"$(pkg-config --variable=libdir dezhost)" -o "$work/c/print_csv"
"$work/c/print_csv" "$table" >"$work/c.csv"
cmp -s "$work/expected.csv" "$work/c.csv" || { diff "$work/expected.csv" "$work/c.csv" | head; fail "the C program's output differs"; }
filter=$(pkg-config --variable=filter dezfilter)
[[ -f $filter && $(realpath "$filter") == $(realpath "$prefix/$libdir/dez/libdezfilter.so") ]] ||
  fail "dezfilter.pc names '$filter'"

# dez_export from C, through pkg-config dezexport: CSV on standard output, and a SQLite database.
"$prefix/bin/dez" export -o "$work/dez.db" "$table" 2>/dev/null
cp "$source/examples/embed/export_table.c" "$work/c/"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags dezexport) "$work/c/export_table.c" \
  $(pkg-config --libs dezexport) -Wl,-rpath,"$(pkg-config --variable=libdir dezexport)" -o "$work/c/export_table"
"$work/c/export_table" - "$table" >"$work/c_export.csv" 2>/dev/null
cmp -s "$work/expected.csv" "$work/c_export.csv" || { diff "$work/expected.csv" "$work/c_export.csv" | head; fail "dez_export's CSV differs"; }
"$work/c/export_table" "$work/c.db" "$table" 2>"$work/err" || fail "dez_export failed: $(cat "$work/err")"
grep -q "^$table: [0-9]* records .*-> $work/c.db$" "$work/err" || fail "dez_export's summary line: $(cat "$work/err")"
cmp -s "$work/dez.db" "$work/c.db" || fail "dez_export's SQLite database differs from dez export's"

# C++, through find_package(dez).
cp -r "$source/tests/install/cxx_consumer" "$work/cxx"
cmake -S "$work/cxx" -B "$work/cxx/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work/cxx/build" >/dev/null
"$work/cxx/build/print_table" "$table" >"$work/cxx.csv"
cmp -s "$work/expected.csv" "$work/cxx.csv" || { diff "$work/expected.csv" "$work/cxx.csv" | head; fail "the C++ program's output differs"; }
[[ $(realpath "$(cat "$work/cxx/build/filter.txt")") == $(realpath "$prefix/$libdir/dez/libdezfilter.so") ]] ||
  fail "dez::filter is $(cat "$work/cxx/build/filter.txt")"
"$prefix/bin/dez" export -o "$work/dez.jsonl" "$table" 2>/dev/null
"$work/cxx/build/export_table" "$work/cxx.jsonl" "$table" || fail "dez::export's program failed"
cmp -s "$work/dez.jsonl" "$work/cxx.jsonl" || fail "dez::export's JSON Lines differ from dez export's"

# Moved elsewhere, libdezexport still finds the libdezhost beside it.
cp -a "$prefix" "$work/moved"
found=$(env -u LD_LIBRARY_PATH ldd "$work/moved/$libdir/libdezexport.so.0" | sed -n 's/^\s*libdezhost\.so\.0 => \(.*\) (.*/\1/p')
[[ $found == "$work/moved/$libdir/libdezhost.so.0" ]] || fail "the moved libdezexport loads libdezhost from '$found'"

# The installed dez finds the installed filter from its own place; DEZ_FILTER overrides it.
version=$("$prefix/bin/dez" --version)
grep -q "^filter [0-9]*: .*/$libdir/dez/libdezfilter.so$" <<<"$version" || fail "dez --version says: $version"
[[ $(grep -c "^filter" <<<"$version") == 1 && $version == "dez "* ]] || fail "dez --version says: $version"
grep -q "^SQLite [0-9]" <<<"$version" || fail "dez --version names no SQLite: $version"
cp "$prefix/$libdir/dez/libdezfilter.so" "$work/other.so"
DEZ_FILTER=$work/other.so "$prefix/bin/dez" --version | grep -q "^filter [0-9]*: $work/other.so$" ||
  fail "DEZ_FILTER does not choose the filter"
if DEZ_FILTER=$work/missing.so "$prefix/bin/dez" export -f csv "$table" >/dev/null 2>"$work/err"; then
  fail "dez export succeeded without a filter"
fi
grep -q "missing.so" "$work/err" || fail "the failure does not name the filter tried: $(cat "$work/err")"
echo "install_test: ok"
