"""The dez Python module against the dez tool: the same values, the same errors, and the contract of
iteration, closing, numpy columns and pandas frames."""

import datetime
import json
import math
import struct
import subprocess
import sys
import threading
import warnings

import pytest

import dez
from conftest import BIG_RECORDS


def jsonl(dez_tool, path, *options):
    out = subprocess.run([dez_tool, "export", "-f", "jsonl", *options, str(path)], check=True,
                         capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def same_value(kind, ours, theirs):
    """ours (a Python value from dez) equals theirs (the tool's JSON value) exactly."""
    if theirs is None or ours is None:
        return ours is None and theirs is None
    if kind == "float32":
        return struct.pack("<f", ours) == struct.pack("<f", theirs)
    if kind == "float64":
        return struct.pack("<d", ours) == struct.pack("<d", float(theirs))
    if kind in ("date", "time"):
        return ours.isoformat() == theirs
    return ours == theirs and type(ours) is type(theirs)


@pytest.mark.parametrize("dates", ["iso", "asis"])
@pytest.mark.parametrize("name", ["CUSTOMER", "MIXED", "BIG", "EMPTY", "TEXTS"])
def test_values_equal_the_tools_json_lines(name, dates, tables, customer, dez_tool):
    path = customer if name == "CUSTOMER" else tables / f"{name}.DBD"
    expected = jsonl(dez_tool, path, "--dates", dates)
    with dez.open(path, dates=dates) as table:
        rows = list(table)
        assert len(rows) == len(expected) == len(table)
        for row, want in zip(rows, expected):
            assert list(want) == [f.name for f in table.fields]
            for field, ours, theirs in zip(table.fields, row, want.values()):
                assert same_value(field.kind, ours, theirs), (field, ours, theirs)


def test_fields_and_kinds(tables):
    with dez.open(tables / "MIXED.DBD") as table:
        assert table.name == "MIXED"
        assert [(f.name, f.kind) for f in table.fields][:6] == [
            ("N32", "int32"), ("N64", "int64"), ("SMALL", "int32"), ("F32", "float32"),
            ("F64", "float64"), ("NAME", "text")]
        assert all(isinstance(f.width, int) and f.width > 0 for f in table.fields)


def test_missing_values_and_python_types(tables):
    with dez.open(tables / "MIXED.DBD") as table:
        first, second, third = list(table)
    assert first[0] == -2147483647 and first[1] == 9007199254740993  # beyond 2^53: still exact
    assert first[5] == "José"
    assert second[2] is None and second[6] is None and second[8] is None
    assert second[5] == ""  # an empty text is a text, not a missing value
    assert third[5] == 'a,"b"\n'
    assert third[1] == 2**63 - 1


@pytest.mark.parametrize("name, options, kinds, rows", [
    ("MIXED", {}, ("date", "time"), [(datetime.date(2000, 2, 29), datetime.time(23, 59, 59)), (None, None),
                                     (datetime.date(1999, 12, 31), datetime.time(12, 0))]),
    # 29/02/1900 is no date: the column stays text, as stored.
    ("MIXED", {"century_from": 1900}, ("text", "time"), [("02/29/00", datetime.time(23, 59, 59)), (None, None),
                                                         ("12/31/99", datetime.time(12, 0))]),
    ("MIXED", {"dates": "asis"}, ("text", "text"), [("02/29/00", "23:59:59"), (None, None), ("12/31/99", "12:00:00")]),
])
def test_dates_and_times(tables, name, options, kinds, rows):
    with dez.open(tables / f"{name}.DBD", **options) as table:
        assert tuple(f.kind for f in table.fields[6:8]) == kinds
        assert [row[6:8] for row in table] == rows


@pytest.mark.parametrize("order, kind, values", [
    ("dmy", "date", [datetime.date(1999, 12, 31), datetime.date(2000, 2, 29), None]),
    ("mdy", "text", ["31/12/99", "29/02/00", None]),
    ("ymd", "text", ["31/12/99", "29/02/00", None]),
])
def test_date_orders(tables, order, kind, values):
    with dez.open(tables / "DMY.DBD", date_order=order) as table:
        assert table.fields[0].kind == kind
        assert [row[0] for row in table] == values


def test_text_fields_that_hold_dates_times_or_a_stray_text(tables):
    with dez.open(tables / "TEXTS.DBD") as table:
        assert [f.kind for f in table.fields] == ["date", "time", "text"]
        assert list(table) == [(datetime.date(1989, 3, 15), datetime.time(12, 30), "03/15/89"),
                               (None, datetime.time(23, 59, 59), "stray")]
        columns = table.to_numpy()
    assert str(columns["WHEN"].dtype) == "datetime64[D]" and str(columns["WHEN"][1]) == "NaT"
    assert list(columns["AT"]) == [datetime.time(12, 30), datetime.time(23, 59, 59)]
    frame = dez.read_pandas(tables / "TEXTS.DBD")
    assert str(frame["WHEN"].dtype) == "datetime64[ns]" and frame["WHEN"].isna().tolist() == [False, True]


def test_records_as_dicts(customer):
    with dez.open(customer) as table:
        record = next(table.records(as_dict=True))
        assert list(record) == [f.name for f in table.fields]
        assert record["ID"] == 1001 and record["NAME"] == "José Muñoz"


@pytest.mark.parametrize("encoding, name", [
    ("cp437", "José Muñoz"),
    ("cp850", "José Muñoz"),
    ("cp1252", "Jos‚ Mu¤oz"),
    ("raw", "Jos\x82 Mu\xa4oz"),
])
def test_encodings(customer, encoding, name):
    with dez.open(customer, encoding=encoding) as table:
        assert next(iter(table))[1] == name


def test_replaced_characters_are_a_warning(tables, dez_tool):
    path = tables / "BADUTF.DBD"
    tool = subprocess.run([dez_tool, "export", "--encoding", "utf-8", str(path)], capture_output=True, text=True)
    assert tool.returncode == 3
    with dez.open(path, encoding="utf-8") as table:
        with pytest.warns(dez.EncodingWarning) as caught:
            rows = list(table)
        assert rows == [("a\ufffd\ufffdb",), ("\ufffdok",), ("fine",)]
        assert [str(w.message) for w in caught] == [tool.stderr.strip()[len("dez: "):]]
        with pytest.warns(dez.EncodingWarning, match="3 characters not valid in utf-8"):
            table.to_numpy()
    with dez.open(tables / "MIXED.DBD") as table, warnings.catch_warnings():
        warnings.simplefilter("error")  # a table without such bytes warns of nothing
        list(table)
        table.to_numpy()


def test_unknown_encoding_is_a_value_error(customer):
    with pytest.raises(ValueError, match="no-such-encoding"):
        dez.open(customer, encoding="no-such-encoding")


@pytest.mark.parametrize("option, value", [("dates", "roman"), ("date_order", "myd")])
def test_bad_options_are_value_errors(customer, option, value):
    with pytest.raises(ValueError, match=option):
        dez.open(customer, **{option: value})


@pytest.mark.parametrize("name, cls, reason", [
    ("DAMAGED", dez.DefinitionError, "damaged definition file"),
    ("NODATA", dez.DataFileNotFound, "data file not found (tried NODATA.dbm, NODATA.DBM)"),
])
def test_table_errors_carry_the_tools_reason(tables, dez_tool, name, cls, reason):
    path = tables / f"{name}.DBD"
    with pytest.raises(cls) as caught:
        dez.open(path)
    assert str(caught.value) == f"{path}: {reason}"
    assert isinstance(caught.value, dez.Error)
    tool = subprocess.run([dez_tool, "export", str(path)], capture_output=True, text=True)
    assert f"{path}: {reason}" in tool.stderr


def test_file_errors_are_os_errors(tmp_path):
    missing = tmp_path / "MISSING.DBD"
    with pytest.raises(dez.FileError) as caught:
        dez.open(missing)
    assert isinstance(caught.value, OSError) and isinstance(caught.value, dez.Error)
    assert caught.value.errno == 2 and caught.value.filename == str(missing)
    with pytest.raises(OSError):
        dez.open(tmp_path)  # a directory
    assert issubclass(dez.DataFileNotFound, FileNotFoundError)


def test_iteration_stopped_early_and_closed(tables):
    table = dez.open(tables / "BIG.DBD")
    with table:
        for i, row in enumerate(table):
            if i == 10:
                break
        assert row[0] == 10
        assert next(iter(table))[0] == 0  # a new iteration starts over
    assert table.closed
    with pytest.raises(ValueError, match="closed"):
        list(table)
    table.close()  # closing twice is harmless


def test_batches_join_without_loss(tables):
    # BIG spans many reading batches: every record once, in order.
    with dez.open(tables / "BIG.DBD") as table:
        ids = [row[0] for row in table]
    assert ids == list(range(BIG_RECORDS))


def test_count_and_len(tables, customer):
    assert len(dez.open(customer)) == 22
    assert dez.open(tables / "EMPTY.DBD").count == 0
    assert dez.open(tables / "BIG.DBD").count == BIG_RECORDS


def test_info(customer):
    with dez.open(customer) as table:
        info = table.info()
    assert info["format"] == "DataEase 4.x"
    assert info["records"] == 22 and info["fields"] == 16
    assert info["data_file"].endswith("CUSTOMER.DBM") and info["data_size"] == 3696
    # 24 slots of 154 bytes: 22 delivered, 2 skipped for their odd status byte.
    assert (info["record_length"], info["slots"], info["records"], info["skipped"]) == (154, 24, 22, 2)
    assert info["end"] == "end of file" and info["records_after_end"] == 0 and info["end_record"] is None


def test_info_counts_slots_after_an_end_mark_and_a_cut_record(tables):
    with dez.open(tables / "MARKED.DBD") as table:
        info = table.info()
    assert (info["end"], info["records"], info["end_record"], info["records_after_end"]) == ("end mark", 2, 3, 1)
    with dez.open(tables / "CUT.DBD") as table:
        info = table.info()
        with pytest.warns(dez.ReadingWarning):
            assert len(list(table)) == 1
    assert info["end"] == "cut record" and info["end_record"] == 2 and info["trailing_bytes"] > 0


ALL_TABLES = ["CUSTOMER", "MIXED", "BIG", "EMPTY", "TEXTS", "DMY", "MARKED", "CUT", "BADUTF", "NAMES", "FLOATS",
              "ONECUT", "DAMAGED", "NODATA"]


def table_path(name, tables, customer):
    return customer if name == "CUSTOMER" else tables / f"{name}.DBD"


@pytest.mark.parametrize("name", ALL_TABLES)
def test_info_is_the_tools_json(name, tables, customer, dez_tool):
    path = table_path(name, tables, customer)
    tool = subprocess.run([dez_tool, "info", "--format", "json", str(path)], capture_output=True, text=True)
    if tool.returncode == 1:
        with pytest.raises(dez.Error):
            dez.open(path)
        return
    with dez.open(path) as table:
        assert table.info() == json.loads(tool.stdout)


def test_to_numpy_columns(tables):
    import numpy
    with dez.open(tables / "MIXED.DBD") as table:
        columns = table.to_numpy()
    assert list(columns) == [f.name for f in table.fields]
    n32 = columns["N32"]
    assert n32.dtype == numpy.int32 and list(n32.compressed()) == [-2147483647, 7, 3]
    small = columns["SMALL"]
    assert list(small.mask) == [False, True, False]
    assert columns["N64"].dtype == numpy.int64 and int(columns["N64"][2]) == 2**63 - 1
    assert columns["F32"].dtype == numpy.float32 and columns["F32"][0] == numpy.float32(0.1)
    assert columns["F64"].dtype == numpy.float64 and columns["F64"][0] == 132206.96
    assert list(columns["NAME"]) == ["José", "", 'a,"b"\n']
    assert columns["STATE"][1] is None


def value_at(column, r):
    """Row r of a to_numpy() column as iteration gives it: None where it is missing."""
    import numpy
    value = column[r]
    if value is numpy.ma.masked:
        return None
    if isinstance(value, numpy.floating) and numpy.isnan(value):
        return None
    if isinstance(value, numpy.float32):
        return float(str(value))  # the shortest text, as iteration gives it
    if isinstance(value, numpy.datetime64):
        return None if numpy.isnat(value) else value.astype(datetime.date)
    return value.item() if isinstance(value, numpy.generic) else value


def test_to_numpy_equals_iteration(tables):
    # BIG is read by several threads in record ranges, MIXED by one Read: both must give every record
    # once, in order, as iteration does.
    for name in ("BIG", "MIXED", "CUT", "MARKED"):
        with dez.open(tables / f"{name}.DBD") as table, warnings.catch_warnings():
            warnings.simplefilter("ignore", dez.ReadingWarning)
            rows = list(table)
            columns = table.to_numpy()
        for index, field in enumerate(table.fields):
            column = columns[field.name]
            assert len(column) == len(rows)
            assert [value_at(column, r) for r in range(len(rows))] == [row[index] for row in rows], (name, field)


def test_to_pandas_dtypes_and_values(tables, customer):
    frame = dez.read_pandas(customer)
    dtypes = {name: str(t) for name, t in frame.dtypes.items()}
    assert dtypes["ID"] == "Int32" and dtypes["LIFETIME_CENTS"] == "Int64"
    assert dtypes["CREDIT"] == "Float64" and dtypes["NAME"] == "string"
    assert len(frame) == 22 and frame["NAME"][0] == "José Muñoz"
    assert frame["LIFETIME_CENTS"][10] == 9000000000  # ID 1012: past 2^32
    assert frame["VISITS"].isna().sum() == 2
    with dez.open(tables / "EMPTY.DBD") as table:
        assert list(table.to_pandas().columns) == [f.name for f in table.fields]


def test_to_pandas_without_pandas_says_what_to_do(customer, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="needs pandas"):
        dez.read_pandas(customer)


def test_two_threads_on_two_tables(tables, customer):
    expected = {str(p): dez.open(p).to_numpy() for p in (tables / "BIG.DBD", customer)}
    results = {}

    def convert(path):
        for _ in range(3):
            results[path] = dez.open(path).to_numpy()

    threads = [threading.Thread(target=convert, args=(p,)) for p in expected]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for path, columns in expected.items():
        for name, column in columns.items():
            assert [str(v) for v in results[path][name]] == [str(v) for v in column], (path, name)


def test_help_shows_the_contract():
    assert "century_from" in dez.open.__doc__
    assert "NaN" in dez.Table.to_numpy.__doc__


def test_one_table_shared_by_threads(tables):
    # Readings of one Table from several threads take turns; a close waits for the reading under way,
    # and the readings after it say the table is closed.
    path = tables / "BIG.DBD"
    expected = dez.open(path).to_numpy()["N32"].tolist()
    table = dez.open(path)
    results, errors = [], []

    def read():
        try:
            for _ in range(3):
                results.append(table.to_numpy(columns=["N32"])["N32"].tolist())
                results.append([row[0] for row in table.records(columns=["N32"])])
        except ValueError as e:
            errors.append(str(e))

    threads = [threading.Thread(target=read) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 18 and all(r == expected for r in results)
    closing = [threading.Thread(target=read) for _ in range(2)]
    for t in closing:
        t.start()
    table.close()
    for t in closing:
        t.join()
    assert all(r == expected for r in results)
    assert all(e.endswith("the table is closed") for e in errors)
