#!/usr/bin/env bash
# The README's install command for the Python module, offline, into a fresh virtual environment that
# sees Debian's packages: then the installed module (not the build tree's) reads the sample table.
#   pip_install_test.sh PYTHON SOURCE_ROOT WORK_DIR
set -euo pipefail
python=$1 root=$2 work=$3
rm -rf "$work" && mkdir -p "$work/tmp"
"$python" -m venv --system-site-packages "$work/venv"
# As the README has it, without DEZ_PIP_BUILD_DIR: the builds go to the temporary directory, here $work/tmp.
TMPDIR="$work/tmp" "$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation \
  --no-cache-dir "$root/python"
ls -d "$work"/tmp/dez-pip-build-*/cmake >/dev/null || { echo "pip_install_test: no build in \$TMPDIR" >&2; exit 1; }
# The source tree is left as it was: setuptools' files went to $TMPDIR too.
leftover=$(cd "$root/python" && ls -d build *.egg-info 2>/dev/null || true)
[ -z "$leftover" ] || { echo "pip_install_test: left in the source tree: $leftover" >&2; exit 1; }
cd "$work"  # away from the source tree, so that only the installed package can be imported
"$work/venv/bin/python" - "$root/examples/CUSTOMER.DBD" <<'PY'
import sys, dez
where = dez.__file__
assert "/venv/" in where, where
with dez.open(sys.argv[1]) as table:
    rows = list(table)
assert len(rows) == 22 and rows[0][1] == "José Muñoz", rows[0]
print(f"installed dez at {where} read {len(rows)} records")
PY
