"""The module says what the dez tool says: names, numbers, selections, warnings and errors, table by
table against the tool's own output."""

import datetime
import os
import json
import shutil
import struct
import subprocess
import warnings

import pytest

import dez


def tool(dez_tool, *args):
    return subprocess.run([dez_tool, *map(str, args)], capture_output=True, text=True)


def tool_warnings(dez_tool, *args):
    """The warnings of a dez export to stdout, without the "dez: " before each."""
    run = tool(dez_tool, "export", "-f", "jsonl", *args)
    return [line[len("dez: "):] for line in run.stderr.splitlines() if line.startswith("dez: ")]


def caught_texts(caught):
    return [str(w.message) for w in caught if issubclass(w.category, dez.Warning)]


# -- numbers ---------------------------------------------------------------------------------------

FLOAT_BITS = [0x3DCCCCCD, 0x3EAAAAAB, 0x4B800001, 0x7F7FFFFF, 0x00000001, 0x80000000, 0x7FB06497, 0xFFC00123,
              0x7F800000, 0xC2F6E979]


def widened(bits):
    """The double of a binary32 NaN, by its bits: sign, payload and signalling bit kept."""
    return ((bits & 0x80000000) << 32) | (0x7FF << 52) | ((bits & 0x7FFFFF) << 29)


def test_float32_is_the_shortest_text_and_nans_keep_their_bits(tables, dez_tool):
    import numpy
    texts = tool(dez_tool, "export", "-f", "csv", tables / "FLOATS.DBD").stdout.splitlines()[1:]
    with dez.open(tables / "FLOATS.DBD") as table:
        values = [row[0] for row in table]
        column = table.to_numpy()["F"]
    assert column.view(numpy.uint32).tolist() == FLOAT_BITS  # numpy holds the stored bits
    for bits, value, text in zip(FLOAT_BITS, values, texts):
        if (bits & 0x7F800000) == 0x7F800000 and bits & 0x7FFFFF:
            assert struct.unpack("<Q", struct.pack("<d", value))[0] == widened(bits), hex(bits)
        else:
            assert value == float(text), (hex(bits), value, text)  # 0.1, not 0.10000000149011612
            assert numpy.float32(value).view(numpy.uint32) == bits, hex(bits)
    # A quiet NaN comes back whole through numpy.float32; a signalling one keeps its bits in the
    # double (the processor's narrowing sets the quiet bit).
    assert numpy.float32(values[7]).view(numpy.uint32) == 0xFFC00123
    assert repr(values[0]) == "0.1" and repr(values[1]) == "0.33333334"


# -- names -----------------------------------------------------------------------------------------

def test_names_follow_the_tools_unique_name_rule(tables, dez_tool):
    path = tables / "NAMES.DBD"
    schema = json.loads(tool(dez_tool, "schema", "--format", "json", path).stdout)
    names = [f["name"] for f in schema["fields"]]
    assert names == ["ID", "ID_2", "field_3", "id_3", "Café"]
    with dez.open(path) as table:
        assert [f.name for f in table.fields] == names
        assert [f.stored_name for f in table.fields] == ["ID", "ID", "", "id", "Café"]
        assert [f.raw_name for f in table.fields] == [b"ID", b"ID", b"", b"id", b"Caf\x82"]
        assert list(next(table.records(as_dict=True))) == names
        assert next(table.records(as_dict=True)) == {"ID": 1, "ID_2": 2, "field_3": 3, "id_3": 4, "Café": "x"}
        assert list(table.to_numpy()) == names
        assert list(table.to_pandas().columns) == names
        assert table.to_pandas()["id_3"].tolist() == [4]


def test_names_not_valid_in_the_encoding(tables, dez_tool):
    path = tables / "NAMES.DBD"
    expected = tool_warnings(dez_tool, "--encoding", "utf-8", path)
    assert expected == [f"{path}: 1 character not valid in utf-8 replaced by U+FFFD"]
    with dez.open(path, encoding="utf-8") as table:
        assert table.fields[4].name == "Caf\ufffd" and table.fields[4].raw_name == b"Caf\x82"
        # As the tool counts: the names' characters join the values' in one warning per reading.
        for read in (list, lambda t: t.to_numpy(), lambda t: t.to_pandas()):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                read(table)
            assert caught_texts(caught) == expected
            assert all(w.category is dez.DecodingWarning for w in caught)
    # raw: every byte is the character of its code point, in names as in values; nothing replaced.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with dez.open(path, encoding="raw") as table:
            assert table.fields[4].name == "Caf\x82" and table.fields[4].raw_name == b"Caf\x82"
            assert list(table) == [(1, 2, 3, 4, "x")]
            assert list(table.to_pandas(columns=["caf\x82"]).columns) == ["Caf\x82"]


# -- selection -------------------------------------------------------------------------------------

SELECTIONS = [
    (["name", "ID"], 0, None),
    ([], 3, 5),
    (["SINCE", "credit"], 10, 0),
    (None, 20, 100),
    (["notes"], 0, 7),
    (["F32", "DAY", "AT", "N64"], 1, None),
]


@pytest.mark.parametrize("columns, offset, limit", SELECTIONS)
@pytest.mark.parametrize("name", ["CUSTOMER", "MIXED", "BIG"])
def test_columns_offset_limit_as_the_tool(name, columns, offset, limit, tables, customer, dez_tool):
    path = customer if name == "CUSTOMER" else tables / f"{name}.DBD"
    with dez.open(path) as table:
        known = {f.name.lower() for f in table.fields}
    if columns and not all(c.lower() in known for c in columns):
        pytest.skip("columns of another table")
    args = ["--offset", offset] + (["--limit", limit] if limit is not None else [])
    args += ["--columns", ",".join(columns)] if columns else []
    run = tool(dez_tool, "export", "-f", "jsonl", *args, path)
    expected = [json.loads(line) for line in run.stdout.splitlines()]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", dez.ReadingWarning)
        with dez.open(path, columns=columns, offset=offset, limit=limit) as table:
            rows = list(table)
            assert len(rows) == len(expected) == len(table)
            names = [f.name for f in table.fields]
            assert all(list(want) == names for want in expected)
            numpy_columns = table.to_numpy()
            frame = table.to_pandas()
        # The same through the arguments of a reading of the whole table.
        with dez.open(path) as whole:
            assert list(whole.records(columns=columns, offset=offset, limit=limit)) == rows
            assert list(whole.to_numpy(columns=columns, offset=offset, limit=limit)) == list(numpy_columns)
        assert list(dez.read_pandas(path, columns=columns, offset=offset, limit=limit).columns) == names
    assert list(numpy_columns) == names == list(frame.columns)
    assert len(frame) == len(rows)
    for row, want in zip(rows, expected):
        for value, theirs, field in zip(row, want.values(), table.fields):
            if field.kind in ("date", "time"):
                assert (value.isoformat() if value is not None else None) == theirs
            elif field.kind.startswith("float") and theirs is not None:
                assert value == float(theirs)
            else:
                assert value == theirs


def test_unknown_column_names_the_fields(customer):
    with pytest.raises(ValueError, match=r"columns: no field named POSTCODE \(fields: ID, NAME, CITY"):
        dez.open(customer, columns=["POSTCODE"])
    with pytest.raises(ValueError, match="ID is given twice"):
        dez.read_pandas(customer, columns=["ID", "id"])
    with pytest.raises(ValueError, match="offset"):
        dez.open(customer, offset=-1)
    with pytest.raises(TypeError, match="limit"):
        dez.open(customer, limit=1.5)


def test_one_column_decodes_only_that_column(tables):
    with dez.open(tables / "BADUTF.DBD", encoding="utf-8") as table, warnings.catch_warnings():
        warnings.simplefilter("error")
        # The replaced characters are in the first two records only: skipped, they are not counted.
        assert list(table.records(offset=2)) == [("fine",)]
        assert table.to_numpy(offset=2)["T"].tolist() == ["fine"]


# -- folders and dtypes ------------------------------------------------------------------------------

def test_read_pandas_of_a_folder(tmp_path, tables, customer, dez_tool):
    for path in (customer, customer.replace(".DBD", ".DBM")):
        shutil.copy(path, tmp_path)
    for name in ("MIXED", "texts"):
        for ext in (".DBD", ".DBM"):
            shutil.copy(tables / f"{name.upper()}{ext}", tmp_path / f"{name}{ext}")
    listed = json.loads(tool(dez_tool, "tables", "--format", "json", tmp_path).stdout)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", dez.ReadingWarning)
        frames = dez.read_pandas(tmp_path, limit=2)
        assert list(frames) == [t["name"] for t in listed] == ["CUSTOMER", "MIXED", "texts"]
        assert frames["CUSTOMER"].equals(dez.read_pandas(customer, limit=2))
        assert len(frames["MIXED"]) == 2
    empty = tmp_path / "nothing"
    empty.mkdir()
    with pytest.raises(dez.Error, match="a directory without tables"):
        dez.read_pandas(empty)


@pytest.mark.parametrize("backend, dtypes", [
    ("numpy_nullable", {"ID": "Int32", "VISITS": "Int32", "LIFETIME_CENTS": "Int64", "NAME": "string",
                        "CREDIT": "Float64", "SINCE": "datetime64[ns]", "LAST_CALL": "object"}),
    ("numpy", {"ID": "int32", "VISITS": "float64", "LIFETIME_CENTS": "int64", "NAME": "object",
               "CREDIT": "float64", "SINCE": "datetime64[ns]", "LAST_CALL": "object"}),
])
def test_dtype_backends(customer, backend, dtypes):
    frame = dez.read_pandas(customer, dtype_backend=backend)
    assert {name: str(frame[name].dtype) for name in dtypes} == dtypes
    nullable = dez.read_pandas(customer)
    for name in dtypes:
        assert frame[name].isna().tolist() == nullable[name].isna().tolist()
    with pytest.raises(ValueError, match="dtype_backend"):
        dez.read_pandas(customer, dtype_backend="pyarrow")


# -- dates ---------------------------------------------------------------------------------------------

def test_dates_outside_pandas_range_become_date_objects(customer):
    with dez.open(customer, century_from=1500) as table:
        days = [row[12] for row in table]
        assert days[0] == datetime.date(1589, 3, 15)
        assert str(table.to_numpy()["SINCE"][0]) == "1589-03-15"  # numpy's days hold any year
        with pytest.warns(dez.RangeWarning, match="SINCE: dates outside pandas' datetime64"):
            frame = table.to_pandas()
    assert frame["SINCE"].dtype == object and frame["SINCE"].tolist() == days
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert str(dez.read_pandas(customer)["SINCE"].dtype) == "datetime64[ns]"


@pytest.mark.parametrize("year, ok", [(999, False), (30, False), (1000, True), (9900, True), (9901, False)])
def test_century_from_range(customer, dez_tool, year, ok):
    run = tool(dez_tool, "export", "--century-from", year, customer)
    assert (run.returncode == 0) == ok
    if ok:
        dez.open(customer, century_from=year).close()
    else:
        assert "--century-from must be a year from 1000 to 9900" in run.stderr
        with pytest.raises(ValueError, match="^century_from must be a year from 1000 to 9900$"):
            dez.open(customer, century_from=year)


# -- warnings ----------------------------------------------------------------------------------------

READINGS = {
    "iteration": lambda t: list(t),
    "dicts": lambda t: list(t.records(as_dict=True)),
    "to_numpy": lambda t: t.to_numpy(),
    "to_pandas": lambda t: t.to_pandas(),
}


@pytest.mark.parametrize("reading", list(READINGS))
@pytest.mark.parametrize("name, encoding", [("CUT", "cp437"), ("MARKED", "cp437"), ("MIXED", "cp437"),
                                            ("BADUTF", "utf-8"), ("ONECUT", "utf-8"), ("CUSTOMER", "cp437"),
                                            ("BIG", "utf-8")])
def test_warnings_are_the_tools(name, encoding, reading, tables, customer, dez_tool):
    path = customer if name == "CUSTOMER" else tables / f"{name}.DBD"
    expected = tool_warnings(dez_tool, "--encoding", encoding, path)
    with dez.open(path, encoding=encoding) as table:
        for _ in range(2):  # once per reading, every reading
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                READINGS[reading](table)
            assert caught_texts(caught) == expected
            assert all(issubclass(w.category, dez.Warning) for w in caught)


def test_a_reading_stopped_early_warns_of_nothing(tables):
    with dez.open(tables / "CUT.DBD") as table, warnings.catch_warnings():
        warnings.simplefilter("error")
        next(iter(table))
        assert len(list(table.records(limit=1))) == 1


# -- errors, versions, names of the package ---------------------------------------------------------

@pytest.mark.parametrize("given, definition", [("CUSTOMER.DBM", "CUSTOMER.DBD"), ("people.dbm", "people.dbd"),
                                               ("People.Dbm", "People.Dbd")])
def test_a_data_file_for_a_table(tmp_path, dez_tool, given, definition):
    path = tmp_path / given
    path.write_bytes(b"")
    message = f"{path}: is a data file; give its definition file {tmp_path / definition}"
    assert message in tool(dez_tool, "export", path).stderr
    with pytest.raises(dez.DefinitionError) as caught:
        dez.open(path)
    assert str(caught.value) == message


def test_versions_are_the_tools(dez_tool):
    lines = tool(dez_tool, "--version").stdout.splitlines()
    assert lines[0].startswith(f"dez {dez.__version__} (libdezhost {dez.versions()['libdezhost']})")
    assert lines[1].startswith(f"filter {dez.filter_id}: ")
    assert dez.versions()["filter_id"] == dez.filter_id > 0
    assert lines[2:] == [f"{name} {version}" for name, version in dez.versions()["libraries"].items()]


def test_star_import_hides_no_builtin():
    namespace = {}
    exec("from dez import *", namespace)
    for builtin in ("open", "Warning", "EncodingWarning"):
        assert builtin not in namespace
    assert "DecodingWarning" in namespace and "read_dask" in namespace
    assert dez.EncodingWarning is dez.DecodingWarning and issubclass(dez.DecodingWarning, UnicodeWarning)


def test_file_names_not_valid_in_utf8(tmp_path, tables, customer):
    # Names of DOS archives copied as they were: Python spells their bytes as surrogates.
    folder = os.fsencode(tmp_path)
    for ext in (b".DBD", b".DBM"):
        shutil.copy(os.fsencode(customer)[:-4] + ext, folder + b"/CLI\xc9NTS" + ext)
        shutil.copy(os.fsencode(str(tables / "CUT")) + ext, folder + b"/CO\xffT" + ext)
    open(folder + b"/BAD\xe9.DBD", "wb").write(b"\0" * 40)
    name = os.fsdecode(folder + b"/CLI\xc9NTS.DBD")
    with dez.open(name) as table:
        assert table.path == name and table.name == os.fsdecode(b"CLI\xc9NTS")
        assert table.info()["data_file"] == name[:-4] + ".DBM" and len(list(table)) == 22
    with pytest.warns(dez.ReadingWarning) as caught:
        list(dez.open(os.fsdecode(folder + b"/CO\xffT.DBD")))
    assert str(caught[0].message) == os.fsdecode(folder + b"/CO\xffT.DBD") + ": data ends inside record 2"
    with pytest.raises(dez.DefinitionError) as error:
        dez.open(os.fsdecode(folder + b"/BAD\xe9.DBD"))
    assert str(error.value).startswith(os.fsdecode(folder + b"/BAD\xe9.DBD") + ": ")
    with pytest.raises(dez.FileError) as error:
        dez.open(os.fsdecode(folder + b"/GONE\xe9.DBD"))
    assert error.value.filename == os.fsdecode(folder + b"/GONE\xe9.DBD")
