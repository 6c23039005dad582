"""Random tables of the maker (every kind, repeated and non-UTF-8 names, skipped records, end marks, cut
records, invalid bytes) read by the module and by the tool: the same fields, values, counts and
warnings, in both date modes, in cp437 and utf-8, through iteration, to_numpy() and to_pandas()."""

import json
import math
import os
import subprocess
import warnings

import pytest

import dez

TABLES = 150


@pytest.fixture(scope="module")
def random_tables(tmp_path_factory):
    folder = tmp_path_factory.mktemp("random")
    subprocess.run([os.environ["DEZ_TABLE_MAKER"], str(folder), "random", str(TABLES), "2027"], check=True)
    return sorted(folder.glob("*.DBD"))


def agree(kind, ours, theirs, narrow=False):
    """A value of the module against the tool's JSON value (null also for NaN and the infinities); a
    float32 of numpy or pandas compared as float32 (narrow), one of iteration as the double of the
    tool's text."""
    if theirs is None:
        return ours is None or (isinstance(ours, float) and not math.isfinite(ours))
    if kind in ("date", "time"):
        return ours is not None and ours.isoformat() == theirs
    if kind == "float32" and narrow:
        import numpy
        return numpy.float32(ours) == numpy.float32(float(theirs))
    if kind.startswith("float"):
        return ours == float(theirs)
    return ours == theirs and type(ours) is type(theirs)


def from_numpy(column, r):
    import numpy
    value = column[r]
    if value is numpy.ma.masked:
        return None
    if isinstance(value, numpy.datetime64):
        return None if numpy.isnat(value) else value.astype("O")
    if isinstance(value, numpy.floating):
        return None if numpy.isnan(value) else value
    return value.item() if isinstance(value, numpy.generic) else value


def from_pandas(frame, name, r):
    import pandas
    value = frame[name].iloc[r]
    if value is None or pandas.isna(value):
        return None
    if isinstance(value, pandas.Timestamp):
        return value.date()
    if hasattr(value, "item"):
        value = value.item()
    return value


def reading(read, table):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = read(table)
    return result, [str(w.message) for w in caught]


@pytest.mark.parametrize("encoding, dates", [("cp437", "iso"), ("utf-8", "iso"), ("cp437", "asis"), ("utf-8", "asis")])
def test_random_tables_read_as_the_tool_reads_them(random_tables, dez_tool, encoding, dates):
    for path in random_tables:
        run = subprocess.run([dez_tool, "export", "-f", "jsonl", "--encoding", encoding, "--dates", dates, str(path)],
                             capture_output=True, text=True)
        if run.returncode == 1:
            with pytest.raises(dez.Error):
                dez.open(path, encoding=encoding, dates=dates)
            continue
        expected = [json.loads(line) for line in run.stdout.splitlines()]
        said = [line[len("dez: "):] for line in run.stderr.splitlines()]
        where = f"{path.name} {encoding} {dates}"
        with dez.open(path, encoding=encoding, dates=dates) as table:
            names = [f.name for f in table.fields]
            kinds = [f.kind for f in table.fields]
            assert all(list(row) == names for row in expected), where
            assert len(table) == len(expected), where
            rows, texts = reading(list, table)
            assert texts == said, where
            columns, texts = reading(lambda t: t.to_numpy(), table)
            assert texts == said, where
            frame, texts = reading(lambda t: t.to_pandas(), table)
            assert texts == said, where
        assert len(rows) == len(expected) == len(frame), where
        for r, want in enumerate(expected):
            for c, (name, theirs) in enumerate(want.items()):
                assert agree(kinds[c], rows[r][c], theirs), (where, r, name, rows[r][c], theirs)
                assert agree(kinds[c], from_numpy(columns[name], r), theirs, True), (where, r, name, "numpy")
                assert agree(kinds[c], from_pandas(frame, name, r), theirs, True), (where, r, name, "pandas")
