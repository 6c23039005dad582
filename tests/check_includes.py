#!/usr/bin/env python3
"""check_includes.py SOURCE_DIR: reads the #include lines of every tracked C and C++ file and fails on
an arrow that breaks the layer order of the tree, one line per arrow. The layers, lowest first:

  filter <- io <- definition <- records   the filter (each may include those before it)
  host                                    uses the filter only through filter/DezFilter.h
  export                                  uses the host
  tools, capi, python, web                use export and host
  tests, bench, fuzz, examples            may use anything

Inside records, DeliverField.cpp includes NumericString.h (it hands numeric string fields on) and
NumericString.cpp includes DeliverField.h (for the kDelivered and kFieldFailed results it returns):
a circle of two sources through each other's header, never of headers, so that no header needs
another to be read first; it stays, as the two are one step of the filter split in two files.
"""
import os
import subprocess
import sys

# Where a file is (the first matching prefix) -> the prefixes it may include. "dez/" is the public
# headers of include/dez; filter/DezFilter.h is the filter's binary interface.
INTERFACE = "filter/DezFilter.h"
ALLOWED = [
    ("filter/", ["filter/"]),
    ("io/", ["io/", "filter/"]),
    ("definition/", ["definition/", "io/", "filter/"]),
    ("records/", ["records/", "definition/", "io/", "filter/"]),
    # Two header-only rules of the file format that the host's accounting must apply exactly as the
    # filter does (which status bytes are records, which file is a table's data): shared text, no
    # code of the filter.
    ("host/", ["host/", "dez/", INTERFACE, "records/StatusByte.h", "definition/DataFileName.h"]),
    ("export/", ["export/", "host/", "dez/"]),
    ("include/", ["dez/"]),
    ("capi/", ["capi/", "export/", "host/", "dez/", INTERFACE]),
    ("tools/", ["tools/", "export/", "host/", "dez/", INTERFACE]),
    ("python/tests/", [""]),
    ("python/", ["python/", "export/", "host/", "dez/", INTERFACE]),
    # The page prints what dez's tables, info and schema commands print, from their code.
    ("web/", ["web/", "export/", "host/", "dez/", INTERFACE, "tools/dez/Info.h", "tools/dez/Schema.h",
              "tools/dez/Tables.h"]),
    ("tests/", [""]),
    ("bench/", [""]),
    ("fuzz/", [""]),
    ("examples/", [""]),
]
EXTENSIONS = (".c", ".h", ".cc", ".cpp", ".hpp")


def allowed(source, included):
    for prefix, targets in ALLOWED:
        if source.startswith(prefix):
            return any(included.startswith(t) for t in targets)
    return False  # a file outside every layer: the table must say where it belongs


def includes(root, path):
    """The project files `path` includes: quoted names from the top of the tree (a bare name is a
    sibling), and <dez/...>, the public headers."""
    found = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text.startswith("#include"):
                continue
            rest = text[len("#include"):].strip()
            if rest.startswith('"'):
                name = rest[1:rest.find('"', 1)]
                if "/" not in name:
                    name = os.path.join(os.path.dirname(path), name)
            elif rest.startswith("<dez/"):
                name = rest[1:rest.find(">")]
            else:
                continue
            found.append((number, name))
    return found


def tracked(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True, check=True).stdout
        files = out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build")) and d != "node_modules"]
            files += [os.path.relpath(os.path.join(top, n), root) for n in names]
    return sorted(f for f in files if f.endswith(EXTENSIONS))


def self_test():
    """The table refuses what it must: a few arrows of each kind."""
    cases = [
        ("filter/A.cpp", "io/B.h", False), ("io/A.cpp", "filter/FilterProc.h", True),
        ("io/A.cpp", "records/B.h", False), ("records/A.cpp", "definition/B.h", True),
        ("host/Table.cpp", "filter/DezFilter.h", True), ("host/Table.cpp", "records/RecordReader.h", False),
        ("host/Table.cpp", "export/Jobs.h", False), ("export/Jobs.cpp", "host/DezHost.h", True),
        ("export/Jobs.cpp", "tools/dez/Report.h", False), ("export/x/W.cpp", "filter/FilterProc.h", False),
        ("tools/dez/main.cpp", "export/Export.h", True), ("tools/dez/main.cpp", "records/B.h", False),
        ("capi/Export.cpp", "export/Export.h", True), ("web/DezWeb.cpp", "tools/dez/ExportCommand.h", False),
        ("tests/a_test.cpp", "records/DeliverField.h", True), ("newdir/A.cpp", "host/DezHost.h", False),
    ]
    bad = [c for c in cases if allowed(c[0], c[1]) != c[2]]
    for source, included, want in bad:
        print(f"check_includes: the table {'refuses' if want else 'allows'} {source} -> {included}")
    return not bad


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    if not self_test():
        return 1
    files = tracked(root)
    broken = []
    for path in files:
        for number, name in includes(root, path):
            if not allowed(path, name):
                broken.append(f"{path}:{number}: includes {name}, against the layer order")
    for line in broken:
        print(line)
    if not files:
        print("check_includes: no source files found under " + root)
        return 1
    if broken:
        print(f"check_includes: {len(broken)} include(s) against the layer order (table in {sys.argv[0]})")
        return 1
    print(f"check_includes: {len(files)} files, every include in the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
