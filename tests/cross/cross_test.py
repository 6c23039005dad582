#!/usr/bin/env python3
"""cross_test.py: the same random tables (RandomTable of the test support: every kind, repeated, empty
and non-UTF-8 names, skipped records, end marks, cut records, invalid bytes) read by every front end,
in both date modes, in cp437 and utf-8:

  the tool      dez export -f jsonl, dez info --format json, dez schema --format json
  the C API     cross_dump (C99 over dez/dez.h): values, fields, dez_table_accounting, its warnings
  Python        iteration, to_numpy(), to_pandas(), info(), len(), fields (with --python)

and every value, field, kind, count, accounting number and warning text must be the same. Each
difference is printed with the front end, the table, the mode and what each side said; the summary
counts them by front end and kind.

  cross_test.py --tool DEZ --dump CROSS_DUMP --maker MAKE_CROSS_TABLES [--tables N] [--seed S]
                [--python BUILD/python] [--jobs J]
"""
import argparse
import collections
import concurrent.futures
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

MODES = [("cp437", "iso"), ("utf-8", "iso"), ("cp437", "asis"), ("utf-8", "asis")]
INFO_KEYS = ["records", "skipped", "end", "end_record", "records_after_end", "data_size", "record_length", "slots",
             "trailing_bytes"]
NOT_FINITE = ("nan", "inf", "-inf")


class Differences:
    def __init__(self):
        self.found = []
        self.kinds = collections.Counter()

    def check(self, same, front, kind, where, ours, theirs):
        if not same:
            self.kinds[(front, kind)] += 1
            self.found.append(f"{front}: {kind}: {where}: {ours!r} != {theirs!r}")
        return same


def run(command):
    done = subprocess.run(command, capture_output=True)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "backslashreplace")


def said_about(stderr, path):
    """The reasons of the tool's lines "dez: PATH: REASON" about `path`."""
    prefix = f"dez: {path}: "
    return [line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix)]


def tool_value(kind, theirs, ours):
    """A value of the C API (cross_dump's form) against the tool's JSON value (numbers kept as text)."""
    if ours is None:
        return theirs is None
    if isinstance(ours, list):  # a real: [bits, text]; JSON has null for NaN and the infinities
        return theirs is None if ours[1] in NOT_FINITE else theirs == ours[1]
    if isinstance(ours, int):
        return theirs == str(ours)
    return theirs == ours


def bits32(x):
    import numpy
    return int(numpy.float32(x).view(numpy.uint32))


def bits64(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def python_value(kind, ours, theirs):
    """A value of Python's iteration against the C API's."""
    if theirs is None:
        return ours is None
    if kind == "float32":
        # The float of the shortest text; a NaN widened by its bits (numpy.float32() of it, a conversion
        # by the processor, sets the quiet bit of a signalling one).
        stored = int(theirs[0], 16)
        if not isinstance(ours, float):
            return False
        if math.isnan(ours):
            wide = (stored & 0x80000000) << 32 | 0x7FF << 52 | (stored & 0x7FFFFF) << 29
            return bits64(ours) == wide
        return bits32(ours) == stored and ours == float(theirs[1])
    if kind == "float64":
        return isinstance(ours, float) and bits64(ours) == int(theirs[0], 16)
    if kind in ("date", "time"):
        return ours is not None and not isinstance(ours, str) and ours.isoformat() == theirs
    return ours == theirs and type(ours) is type(theirs)


def numpy_value(kind, column, r, theirs):
    """A value of to_numpy() against the C API's: a missing value masked, NaN or NaT (None for objects);
    reals by their bits."""
    import numpy
    value = column[r]
    if value is numpy.ma.masked:
        return theirs is None
    if kind == "float32" or kind == "float64":
        if theirs is None:
            return bool(numpy.isnan(value))
        width = numpy.uint32 if kind == "float32" else numpy.uint64
        return value.dtype == column.dtype and int(numpy.array(value).view(width)) == int(theirs[0], 16)
    if kind == "date":
        if theirs is None:
            return bool(numpy.isnat(value))
        return str(value) == theirs
    if theirs is None:
        return value is None
    if kind in ("int32", "int64"):
        return int(value) == theirs
    if kind == "time":
        return value.isoformat() == theirs
    return value == theirs


def pandas_value(kind, column, r, theirs):
    """A value of to_pandas() against the C API's: missing is NA (a stored NaN may be NA too)."""
    import pandas
    import numpy
    value = column.iloc[r]
    if value is None or value is pandas.NA or (not isinstance(value, str) and pandas.isna(value)):
        return theirs is None or (isinstance(theirs, list) and theirs[1] == "nan")
    if theirs is None:
        return False
    if kind == "float32":
        return bits32(value) == int(theirs[0], 16)
    if kind == "float64":
        return bits64(float(value)) == int(theirs[0], 16)
    if kind in ("int32", "int64"):
        return int(value) == theirs
    if kind == "date":
        day = value.date() if isinstance(value, pandas.Timestamp) else value
        return day.isoformat() == theirs
    if kind == "time":
        return value.isoformat() == theirs
    return str(value) == theirs and not isinstance(value, numpy.generic)


def compare_tool(d, where, path, export, schema, info, info_said, dump):
    """The C API's reading of one table in one mode against the tool's."""
    status, out, err = export
    said = said_about(err, path)
    if "open_error" in dump:
        d.check(status == 1, "C API", "open", where, dump["open_error"], status)
        return
    fields = dump["fields"]
    d.check([f["kind"] for f in fields] == [f["type"] for f in schema["fields"]], "C API", "kinds", where,
            [f["kind"] for f in fields], [f["type"] for f in schema["fields"]])
    d.check([f["output_name"] for f in fields] == [f["name"] for f in schema["fields"]], "C API", "names", where,
            [f["output_name"] for f in fields], [f["name"] for f in schema["fields"]])
    d.check([f["width"] for f in fields] == [f["width"] for f in schema["fields"]], "C API", "widths", where,
            [f["width"] for f in fields], [f["width"] for f in schema["fields"]])
    rows = [json.loads(line, parse_float=str, parse_int=str, object_pairs_hook=list) for line in out.splitlines()]
    names = [f["name"] for f in schema["fields"]]
    d.check(all([k for k, _ in row] == names for row in rows), "tool", "names", where, rows[:1], names)
    d.check(len(dump["records"]) == len(rows), "C API", "record count", where, len(dump["records"]), len(rows))
    for r, (ours, theirs) in enumerate(zip(dump["records"], rows)):
        for c, (value, (_, their)) in enumerate(zip(ours, theirs)):
            d.check(tool_value(fields[c]["kind"], their, value), "C API", "value", f"{where} record {r} field {c}",
                    value, their)
    accounting = dump["accounting"]
    d.check(accounting["warnings"] == said, "C API", "warnings", where, accounting["warnings"], said)
    d.check(status == (3 if said else 0), "tool", "exit status", where, status, said)
    for key in INFO_KEYS:
        d.check(accounting[key] == info[key], "C API", f"accounting {key}", where, accounting[key], info[key])
    # dez info decodes no text: its warnings are the reading's.
    reading = [w for w in accounting["warnings"] if "replaced by U+FFFD" not in w]
    d.check(reading == info_said, "C API", "info warnings", where, reading, info_said)
    cut = accounting["end"] in ("cut record", "address limit")
    d.check(dump["status"] == (-1 if cut else 0), "C API", "next's end", where, dump["status"], accounting["end"])
    if cut:
        d.check(dump["error"] is not None and dump["error"]["reason"] == (reading[-1] if reading else None), "C API", "error reason",
                where, dump["error"], reading)
    before = dump["before"]
    d.check(before["end"] == "stopped" and before["records"] == 0 and before["data_size"] == info["data_size"] and
            before["replaced"] <= accounting["replaced"], "C API", "accounting before reading", where, before,
            accounting)
    d.check(dump["again"] == len(dump["records"]) and dump["again_accounting"] == accounting, "C API",
            "reading after a rewind", where, (dump["again"], dump["again_accounting"]), accounting)


def compare_python(d, where, path, encoding, dates, schema, info, dump, said):
    """Python's readings of one table in one mode against the C API's and the tool's."""
    import warnings
    import dez

    def reading(read, *args, **options):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = read(*args, **options)
        return result, [str(w.message) for w in caught]

    prefix = f"{path}: "
    unprefixed = lambda texts: [t[len(prefix):] if t.startswith(prefix) else t for t in texts]
    if "open_error" in dump:
        try:
            dez.open(path, encoding=encoding, dates=dates).close()
            d.check(False, "Python", "open", where, "opened", dump["open_error"])
        except dez.Error:
            pass
        return
    table, texts = reading(dez.open, path, encoding=encoding, dates=dates)
    with table:
        d.check(texts == [], "Python", "warnings at open", where, texts, [])
        fields = table.fields
        c_fields = dump["fields"]
        kinds = [f["kind"] for f in c_fields]
        d.check([f.name for f in fields] == [f["name"] for f in schema["fields"]], "Python", "names", where,
                [f.name for f in fields], [f["name"] for f in schema["fields"]])
        d.check([f.stored_name for f in fields] == [f["name"] for f in c_fields], "Python", "stored names", where,
                [f.stored_name for f in fields], [f["name"] for f in c_fields])
        d.check([f.kind for f in fields] == kinds, "Python", "kinds", where, [f.kind for f in fields], kinds)
        d.check([f.width for f in fields] == [f["width"] for f in c_fields], "Python", "widths", where,
                [f.width for f in fields], [f["width"] for f in c_fields])
        records = dump["records"]
        d.check(len(table) == len(records), "Python", "len()", where, len(table), len(records))
        got = dict(table.info())
        want = dict(info)
        d.check(got == want, "Python", "info()", where, {k: v for k, v in got.items() if want.get(k) != v},
                {k: v for k, v in want.items() if got.get(k) != v})
        rows, texts = reading(list, table)
        d.check(unprefixed(texts) == said, "Python", "iteration warnings", where, unprefixed(texts), said)
        d.check(len(rows) == len(records), "Python", "iteration records", where, len(rows), len(records))
        for r, (ours, theirs) in enumerate(zip(rows, records)):
            for c, kind in enumerate(kinds):
                d.check(python_value(kind, ours[c], theirs[c]), "Python", f"iteration {kind} value",
                        f"{where} record {r} field {c}", ours[c], theirs[c])
        columns, texts = reading(table.to_numpy)
        d.check(unprefixed(texts) == said, "Python", "to_numpy warnings", where, unprefixed(texts), said)
        for c, kind in enumerate(kinds):
            column = columns[fields[c].name]
            if not d.check(len(column) == len(records), "Python", "to_numpy length", f"{where} field {c}",
                           len(column), len(records)):
                continue
            for r, theirs in enumerate(records):
                d.check(numpy_value(kind, column, r, theirs[c]), "Python", f"to_numpy {kind} value",
                        f"{where} record {r} field {c}", column[r], theirs[c])
        frame, texts = reading(table.to_pandas)
        d.check(unprefixed(texts) == said, "Python", "to_pandas warnings", where, unprefixed(texts), said)
        for c, kind in enumerate(kinds):
            column = frame[fields[c].name]
            if not d.check(len(column) == len(records), "Python", "to_pandas length", f"{where} field {c}",
                           len(column), len(records)):
                continue
            for r, theirs in enumerate(records):
                d.check(pandas_value(kind, column, r, theirs[c]), "Python", f"to_pandas {kind} value",
                        f"{where} record {r} field {c}", column.iloc[r], theirs[c])


def as_list(text):
    value = json.loads(text)
    return value if isinstance(value, list) else [value]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--dump", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--tables", type=int, default=300)
    parser.add_argument("--seed", type=int, default=9000)
    parser.add_argument("--python", help="the folder holding the dez package: compare Python too")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    args = parser.parse_args()
    if args.python:
        sys.path.insert(0, args.python)
        import dez  # noqa: F401 (fails here, before anything runs, when the module cannot load)

    d = Differences()
    with tempfile.TemporaryDirectory(prefix="dez-cross-") as folder:
        subprocess.run([args.maker, folder, str(args.tables), str(args.seed)], check=True)
        paths = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".DBD"))
        status, out, err = run([args.tool, "info", "--format", "json", *paths])
        infos = dict(zip(paths, as_list(out)))
        info_said = {path: said_about(err, path) for path in paths}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for encoding, dates in MODES:
                mode = ["--encoding", encoding, "--dates", dates]
                schema_run = pool.submit(run, [args.tool, "schema", "--format", "json", *mode, *paths])
                # The C API in a few processes of many tables each, the tool once a table.
                share = (len(paths) + args.jobs - 1) // args.jobs
                dumps = [pool.submit(run, [args.dump, encoding, dates, *paths[i:i + share]])
                         for i in range(0, len(paths), share)]
                exports = [pool.submit(run, [args.tool, "export", "-f", "jsonl", *mode, path]) for path in paths]
                schemas = as_list(schema_run.result()[1])
                dumped = [json.loads(line) for job in dumps for line in job.result()[1].splitlines()]
                d.check(len(dumped) == len(paths) and len(schemas) == len(paths), "C API", "tables", mode,
                        len(dumped), len(paths))
                for path, export, schema, dump in zip(paths, exports, schemas, dumped):
                    where = f"{os.path.basename(path)} {encoding} {dates}"
                    export = export.result()
                    compare_tool(d, where, path, export, schema, infos[path], info_said[path], dump)
                    if args.python:
                        said = said_about(export[2], path)
                        compare_python(d, where, path, encoding, dates, schema, infos[path], dump, said)
    fronts = "the tool, the C API" + (" and Python" if args.python else "")
    cut = sum(1 for info in infos.values() if info["end"] == "cut record")
    marked = sum(1 for info in infos.values() if info["end"] == "end mark")
    print(f"{len(paths)} tables ({cut} cut, {marked} with an end mark) x {len(MODES)} modes through {fronts}")
    if d.found:
        for line in d.found[:60]:
            print(line)
        if len(d.found) > 60:
            print(f"... and {len(d.found) - 60} more")
        print("differences by front end and kind:")
        for (front, kind), n in sorted(d.kinds.items()):
            print(f"  {front}: {kind}: {n}")
        return 1
    print("no difference")
    return 0


if __name__ == "__main__":
    sys.exit(main())
