"""Read DataEase 4.x tables: records as tuples or dicts, columns as numpy arrays, tables as pandas
DataFrames or Dask DataFrames.

    import dez
    with dez.open("CUSTOMER.DBD") as table:
        print([f.name for f in table.fields])
        for record in table:
            print(record)
    frame = dez.read_pandas("CUSTOMER.DBD", columns=["ID", "NAME"], limit=100)
    frames = dez.read_pandas("archive/")          # every table of a folder: {name: DataFrame}
    lazy = dez.read_dask("CUSTOMER.DBD", partition_records=1_000_000)

Values are int, float, str, datetime.date, datetime.time, or None for a missing value. Names, errors
and warnings are the dez tool's: a field's name is the one `dez schema` prints, an error's message is
"PATH: reason", a warning's text is what `dez export` prints after "dez: ".
"""

from __future__ import annotations

import builtins as _builtins
import datetime as _datetime
import itertools as _itertools
import operator as _operator
import os as _os
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

PathLike = Union[str, bytes, "_os.PathLike[str]"]

from . import _dez

__version__: str = _dez.version

__all__ = [
    "read_pandas", "read_dask", "export", "Table", "Field", "versions",
    "Error", "DefinitionError", "DataFileNotFound", "FileError", "ExportError",
    "DecodingWarning", "ReadingWarning", "RangeWarning", "ExportWarning",
]
# dez.open, dez.Warning and dez.EncodingWarning are left out of __all__: `from dez import *` would
# hide the builtins open, Warning and EncodingWarning (Python 3.10 on).


class Error(Exception):
    """Every error dez raises for a table: the message is "PATH: reason", as the dez tool prints it."""


class DefinitionError(Error):
    """The definition file is damaged, empty or unreadable, or a data file was given in its place."""


class DataFileNotFound(Error, FileNotFoundError):
    """The table's data file (NAME.dbm or NAME.DBM beside the definition file) is missing."""


class FileError(Error, OSError):
    """A file could not be opened or read; errno and filename are set as for OSError."""


class ExportError(Error):
    """dez.export failed: refused before any table (the tool's usage errors and outputs that cannot
    be made: `refusal` names the reason, as a stable id such as "data-file"), or a table or the
    output failed. `status` is what dez export exits with (2 refused, 1 failed); `tables` the
    summaries of the tables (empty when refused)."""

    def __init__(self, message: str, status: int = 1, refusal: Optional[str] = None,
                 tables: Sequence[Dict[str, Any]] = ()):
        super().__init__(message)
        self.status = status
        self.refusal = refusal
        self.tables = list(tables)


class Warning(_builtins.UserWarning):  # noqa: A001 (dez.Warning, as dez.Error)
    """Every warning dez gives: the table was read, but not exactly. One warnings.warn per reading and
    kind, with the text the dez tool prints (which then exits with 3)."""


class DecodingWarning(Warning, UnicodeWarning):
    """Bytes not valid in the table's encoding were replaced by U+FFFD: "PATH: N characters not valid
    in ENCODING replaced by U+FFFD", counting the field names and the values of the records delivered."""


# The first name of DecodingWarning; it hid Python's own EncodingWarning on `from dez import *`.
EncodingWarning = DecodingWarning


class ReadingWarning(Warning):
    """The data did not end cleanly: "PATH: data ends inside record N" (a cut record), "PATH: end mark
    at record N; M records after it not read", and the other texts of the tool's reading warnings."""


class ExportWarning(Warning):
    """dez.export: a message of the tool other than a reading's or a decoding's, such as the note that
    a table spreads over several sheets, or a temporary file left by a killed run."""


class RangeWarning(Warning):
    """to_pandas(): a date column holds dates outside pandas' datetime64[ns] range (1677-09-22 to
    2262-04-11); the column holds datetime.date objects instead."""


_dez._register(DefinitionError, DataFileNotFound, FileError, Error, DecodingWarning, ReadingWarning)


def versions() -> Dict[str, Any]:
    """The versions this module runs with, as `dez --version` prints them: dez (the package), libdezhost,
    the filter's id and path (filter_error when it cannot be loaded), and "libraries": the library of
    each writer of this build ({"SQLite": "3.40.1", ...}) as it reports itself."""
    return dict(_dez.versions())


def __getattr__(name: str) -> Any:
    # dez.filter_id: the id of the filter the module loads, looked up (and the filter loaded) on first use.
    if name == "filter_id":
        return _dez.versions()["filter_id"]
    raise AttributeError(f"module 'dez' has no attribute {name!r}")


class Field(NamedTuple):
    """One field: its name (as `dez schema` prints it: the stored name decoded, an empty one as field_N,
    a repeated one with _2, _3 ...; the key of dicts, numpy and pandas columns), its kind (text, int32,
    int64, float32, float64, date, time), its display width in characters, its stored name decoded,
    and its stored name as bytes."""

    name: str
    kind: str
    width: int
    stored_name: str
    raw_name: bytes


_DATES = ("iso", "asis")
_ORDERS = ("mdy", "dmy", "ymd")
_BACKENDS = ("numpy_nullable", "numpy")
_OPENED: Any = object()  # an argument not given: as the table was opened


def _data_file_refused(path: str) -> None:
    """A data file given for a table: the tool's refusal, naming the definition file."""
    if path.lower().endswith(".dbm"):
        _dez.tables_of([_os.fsencode(path)])


def _integer(value: Any, name: str) -> int:
    """An int, or what stands for one (numpy's integers); not a bool, a float or a str."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None


def _count(value: Any, name: str) -> int:
    value = _integer(value, name)
    if value < 0:
        raise ValueError(f"{name} must be 0 or more, not {value}")
    return value


class Table:
    """An open table. Use dez.open() to make one; close it, or use it as a context manager.

    columns, offset and limit (here or on each reading) mean what dez export's --columns, --offset and
    --limit mean: the fields named (output names as `dez schema` prints them, ASCII case ignored), in
    that order; the records after the first `offset`; at most `limit` of them. Only the chosen columns
    are decoded."""

    def __init__(self, path: Union[str, "_os.PathLike[str]"], encoding: str = "cp437", dates: str = "iso",
                 century_from: int = 1930, date_order: str = "mdy", columns: Optional[Sequence[str]] = None,
                 offset: int = 0, limit: Optional[int] = None):
        if dates not in _DATES:
            raise ValueError(f"dates must be one of {', '.join(_DATES)}, not {dates!r}")
        if date_order not in _ORDERS:
            raise ValueError(f"date_order must be one of {', '.join(_ORDERS)}, not {date_order!r}")
        century_from = _integer(century_from, "century_from")
        path = _os.fspath(path)
        _data_file_refused(path)
        self._options = {"encoding": encoding, "dates": dates, "century_from": century_from,
                         "date_order": date_order}
        self._core = _dez.Table(_os.fsencode(path), encoding, dates, century_from, date_order)
        self.name: str = _table_name(path)
        self._all: Tuple[Field, ...] = tuple(Field(name, kind, width, stored, raw)
                                             for name, stored, raw, kind, width in self._core.fields)
        self._columns: List[int] = []
        self._offset = 0
        self._limit: Optional[int] = None
        self._columns, self._offset, self._limit = self._pick(columns, offset, limit)
        # The fields the table delivers: the chosen ones, in their order.
        self.fields: Tuple[Field, ...] = self._fields_of(self._columns)
        self._count: Optional[int] = None

    def _pick(self, columns: Any, offset: Any, limit: Any) -> Tuple[List[int], int, Optional[int]]:
        if columns is _OPENED:
            picked = self._columns
        elif columns is None:
            picked = []
        else:
            if isinstance(columns, str):
                columns = [columns]
            names = list(columns)
            if not all(isinstance(n, str) for n in names):
                raise TypeError("columns must be a sequence of field names")
            picked = self._core.select(names) if names else []
        offset = self._offset if offset is _OPENED else _count(offset, "offset")
        limit = self._limit if limit is _OPENED else (None if limit is None else _count(limit, "limit"))
        return picked, offset, limit

    def _fields_of(self, columns: List[int]) -> Tuple[Field, ...]:
        return tuple(self._all[i] for i in columns) if columns else self._all

    @property
    def path(self) -> str:
        return self._core.path

    @property
    def closed(self) -> bool:
        return self._core.closed

    def close(self) -> None:
        """Closes the table's files; later reads raise ValueError."""
        self._core.close()

    def __enter__(self) -> "Table":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __iter__(self) -> Iterator[tuple]:
        return self.records()

    def records(self, as_dict: bool = False, columns: Optional[Sequence[str]] = _OPENED, offset: int = _OPENED,
                limit: Optional[int] = _OPENED) -> Iterator[Any]:
        """The records in file order, as tuples (or dicts keyed by field name with as_dict=True).
        columns, offset and limit default to those the table was opened with. At the end it warns as
        the tool does: a dez.ReadingWarning for a cut record or records after an end mark, a
        dez.DecodingWarning for replaced characters; one of each at most per reading."""
        picked, offset, limit = self._pick(columns, offset, limit)
        return _itertools.chain.from_iterable(self._core.batches(picked, offset, limit, bool(as_dict)))

    @property
    def count(self) -> int:
        """The number of records the table delivers (its offset and limit applied; read once, then
        remembered)."""
        if self._count is None:
            self._count = self._core.count()
        n = max(0, self._count - self._offset)
        return n if self._limit is None else min(n, self._limit)

    def __len__(self) -> int:
        return self.count

    def info(self) -> Dict[str, Any]:
        """What `dez info --format json` says of the table, under the same keys: table, format,
        filter_id, fields, records, skipped, end ("end of file", "end mark" or "cut record"), end_record,
        records_after_end, data_file, data_size, record_length, slots, trailing_bytes. None where the
        tool prints null (the record length and what depends on it, when no record showed it)."""
        return dict(self._core.info())

    def to_numpy(self, columns: Optional[Sequence[str]] = _OPENED, offset: int = _OPENED,
                 limit: Optional[int] = _OPENED) -> Dict[str, Any]:
        """The columns as numpy arrays, keyed by field name: int32/int64 columns as numpy.ma masked
        arrays (masked where the value is missing), float32/float64 columns with NaN for missing values
        (a float32 column holds the stored bits), dates as datetime64[D] with NaT, texts and times as
        object arrays holding None for missing. Warns as iteration does."""
        import numpy
        picked, offset, limit = self._pick(columns, offset, limit)
        out: Dict[str, Any] = {}
        for (name, (values, mask)), field in zip(self._core.to_numpy(picked, offset, limit).items(),
                                                 self._fields_of(picked)):
            out[name] = numpy.ma.MaskedArray(values, mask=mask) if field.kind in ("int32", "int64") else values
        return out

    def to_pandas(self, columns: Optional[Sequence[str]] = _OPENED, offset: int = _OPENED,
                  limit: Optional[int] = _OPENED, dtype_backend: str = "numpy_nullable"):
        """The table as a pandas.DataFrame with a RangeIndex.

        dtype_backend="numpy_nullable" (the default): int32 -> Int32, int64 -> Int64, float32 -> Float32,
        float64 -> Float64, text -> string, with <NA> for missing values. dtype_backend="numpy": numpy's
        own dtypes: int32/int64 (float64 with NaN when a value is missing), float32/float64 with NaN,
        text -> object with None. Either way dates are datetime64[ns] with NaT, and times object
        (datetime.time). A date column holding a date outside pandas' datetime64[ns] range (1677-09-22
        to 2262-04-11) is an object column of datetime.date instead, with one dez.RangeWarning.
        Warns as iteration does."""
        pandas = _pandas()
        if dtype_backend not in _BACKENDS:
            raise ValueError(f"dtype_backend must be one of {', '.join(_BACKENDS)}, not {dtype_backend!r}")
        picked, offset, limit = self._pick(columns, offset, limit)
        frame, outside = _frame(pandas, self._core.to_numpy(picked, offset, limit), self._fields_of(picked),
                                dtype_backend)
        if outside:
            import warnings
            warnings.warn(RangeWarning(
                f"{self.path}: {', '.join(outside)}: dates outside pandas' datetime64[ns] range "
                f"(1677-09-22 to 2262-04-11), kept as datetime.date objects"), stacklevel=2)
        return frame

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self.fields)} fields"
        return f"<dez.Table {self.name} ({state})>"


def _pandas():
    try:
        import pandas
    except ImportError as e:
        raise ImportError("Table.to_pandas() needs pandas: install it (Debian: apt-get install "
                          "python3-pandas; or pip install pandas)") from e
    return pandas


# The days of pandas' datetime64[ns] range that hold their midnight.
_NS_FIRST_DAY = _datetime.date(1677, 9, 22)
_NS_LAST_DAY = _datetime.date(2262, 4, 11)


def _frame(pandas, columns, fields, dtype_backend, dates_as_objects=None, index=None):
    """The DataFrame of the core's {name: (values, mask)}; and the names of the date columns made
    object columns because a date lies outside pandas' range (or all of them with dates_as_objects)."""
    import numpy
    out = {}
    outside = []
    nullable = dtype_backend == "numpy_nullable"
    for (name, (values, mask)), field in zip(columns.items(), fields):
        kind = field.kind
        if kind in ("int32", "int64"):
            if nullable:
                out[name] = pandas.arrays.IntegerArray(values, mask)
            elif mask.any():
                out[name] = pandas.Series(numpy.where(mask, numpy.nan, values.astype("float64")), index=index)
            else:
                out[name] = pandas.Series(values, index=index)
        elif kind in ("float32", "float64"):
            out[name] = pandas.arrays.FloatingArray(values, mask) if nullable else pandas.Series(values, index=index)
        elif kind == "text":
            out[name] = pandas.array(values, dtype="string") if nullable else pandas.Series(values, dtype=object,
                                                                                            index=index)
        elif kind == "date":
            known = values[~numpy.isnat(values)]
            wide = dates_as_objects if dates_as_objects is not None else (
                len(known) > 0 and (known.min() < numpy.datetime64(_NS_FIRST_DAY)
                                    or known.max() > numpy.datetime64(_NS_LAST_DAY)))
            if wide:
                if dates_as_objects is None:
                    outside.append(name)
                objects = numpy.empty(len(values), dtype=object)
                for i, v in enumerate(values):
                    objects[i] = None if numpy.isnat(v) else v.astype(_datetime.date)
                out[name] = pandas.Series(objects, dtype=object, index=index)
            else:
                out[name] = pandas.Series(values.astype("datetime64[ns]"), index=index)
        else:
            out[name] = pandas.Series(values, dtype=object, index=index)
    if index is not None:
        for name, column in out.items():
            if not isinstance(column, pandas.Series):
                out[name] = pandas.Series(column, index=index)
    frame = pandas.DataFrame(out, copy=False, index=index)
    if not out and index is None:
        frame = pandas.DataFrame(index=pandas.RangeIndex(0))
    return frame, outside


def _table_name(path: str) -> str:
    base = path.replace("\\", "/").rsplit("/", 1)[-1]
    dot = base.rfind(".")
    return base[:dot] if dot > 0 else base


def _tables_in(directory: str) -> Dict[str, str]:
    """The tables of a folder as dez export finds them (definition files, extension dbd in any case,
    sorted by name with ASCII case ignored), keyed by table name (a repeated one gets _2, _3 ...)."""
    tables: Dict[str, str] = {}
    for path in _dez.tables_of([_os.fsencode(directory)]):
        key = base = _table_name(path)
        suffix = 2
        while key in tables:
            key = f"{base}_{suffix}"
            suffix += 1
        tables[key] = path
    return tables


def open(path: Union[str, "_os.PathLike[str]"], encoding: str = "cp437", dates: str = "iso",  # noqa: A001
         century_from: int = 1930, date_order: str = "mdy", columns: Optional[Sequence[str]] = None,
         offset: int = 0, limit: Optional[int] = None) -> Table:
    """Opens the table whose definition file is `path` (NAME.DBD; the data file NAME.dbm or NAME.DBM is
    found beside it).

    encoding: the table's text encoding: cp437 (the default), raw (each byte the character of its code
        point, as latin-1: names and values) or any iconv name (cp850, cp1252 ...).
    dates: "iso" turns text columns that hold only dates (MM/DD/YY) or times (HH:MM:SS) into
        datetime.date / datetime.time values; "asis" keeps them as stored text.
    century_from: a year from 1000 to 9900: two-digit years fall in the hundred years from it (default
        1930: 30-99 are 1930-1999, 00-29 are 2000-2029).
    date_order: "mdy" (default), "dmy" or "ymd": how stored dates are ordered.
    columns, offset, limit: what the table delivers, as dez export's --columns, --offset, --limit:
        the named fields only (in that order), the records after the first `offset`, at most `limit`.

    Raises DefinitionError (also for a data file given instead of its definition file),
    DataFileNotFound, FileError (an OSError), or ValueError for a bad option or column name.
    """
    return Table(path, encoding=encoding, dates=dates, century_from=century_from, date_order=date_order,
                 columns=columns, offset=offset, limit=limit)


def read_pandas(path: Union[str, "_os.PathLike[str]"], columns: Optional[Sequence[str]] = None, offset: int = 0,
                limit: Optional[int] = None, dtype_backend: str = "numpy_nullable", **options: Any):
    """dez.open(path, **options).to_pandas(...), closing the table. A folder gives a dict of DataFrames,
    one per table in it, keyed by table name (the definition file's name without its extension), in
    the order the tool lists them."""
    path = _os.fspath(path)
    if _os.path.isdir(path):
        return {name: read_pandas(table, columns, offset, limit, dtype_backend, **options)
                for name, table in _tables_in(path).items()}
    with open(path, **options) as table:
        return table.to_pandas(columns=columns, offset=offset, limit=limit, dtype_backend=dtype_backend)


def _dates_may_leave_pandas(century_from: int) -> bool:
    # Two-digit years fall in century_from .. century_from + 99.
    return century_from < _NS_FIRST_DAY.year + 1 or century_from + 99 > _NS_LAST_DAY.year - 1


def _read_partition(part):
    """One partition of read_dask: the records that start in its record slots, read by a worker."""
    (path, options, kinds, picked, fields, length, first, end, start, count, dates_as_objects,
     dtype_backend) = part
    pandas = _pandas()
    core = _dez.Table(_os.fsencode(path), options["encoding"], options["dates"], options["century_from"],
                      options["date_order"], kinds)
    try:
        columns, delivered, _ = core.range_columns(picked, length, first, end)
    finally:
        core.close()
    if delivered != count:
        raise Error(f"{path}: the table changed while it was read ({delivered} records in slots {first} to "
                    f"{end or 'the end'}, {count} before)")
    index = pandas.RangeIndex(start, start + delivered)
    frame, _ = _frame(pandas, columns, fields, dtype_backend, dates_as_objects, index)
    return frame


def read_dask(path: Union[str, "_os.PathLike[str]"], partition_records: int = 1_000_000,
              columns: Optional[Sequence[str]] = None, dtype_backend: str = "numpy_nullable", **options: Any):
    """The table as a dask.dataframe.DataFrame whose partitions are ranges of `partition_records` record
    slots of the data file, each read by itself (on any worker of a distributed cluster that sees the
    files at the same path). A folder gives a dict, one per table, keyed as read_pandas keys it.

    The dtypes are to_pandas()'s; the index is the record's number from 0, as to_pandas() numbers it,
    and the divisions are known. Building the frame opens the table (deciding its date and time
    columns, as dez.open does) and counts the records of each partition without decoding them; it
    warns there of a cut record or records after an end mark. Date columns are datetime64[ns], except
    when century_from's hundred years leave pandas' range (before 1678 or after 2261): then they are
    object columns of datetime.date, whatever the values."""
    path = _os.fspath(path)
    if _os.path.isdir(path):
        return {name: read_dask(table, partition_records, columns, dtype_backend, **options)
                for name, table in _tables_in(path).items()}
    import dask.dataframe as dd
    pandas = _pandas()
    per = _count(partition_records, "partition_records")
    if per == 0:
        raise ValueError("partition_records must be 1 or more")
    if dtype_backend not in _BACKENDS:
        raise ValueError(f"dtype_backend must be one of {', '.join(_BACKENDS)}, not {dtype_backend!r}")
    with open(path, **options) as table:
        opts = dict(table._options)
        kinds = [f.kind for f in table._all]
        picked = table._pick(columns, 0, None)[0]
        fields = table._fields_of(picked)
        counts, length = table._core.partitions(per)
        dates_as_objects = opts["dates"] == "iso" and _dates_may_leave_pandas(opts["century_from"])
        meta, _ = _frame(pandas, table._core.to_numpy(picked, 0, 0), fields, dtype_backend, dates_as_objects,
                         pandas.RangeIndex(0))
        full = table.path
    parts = []
    start = 0
    for k, n in enumerate(counts):
        last = k + 1 == len(counts)
        first_slot = k * per if length else 0
        end_slot = 0 if last or not length else (k + 1) * per
        parts.append((full, opts, kinds, picked, fields, length, first_slot, end_slot, start, n, dates_as_objects,
                      dtype_backend))
        start += n
    divisions = None
    if all(n > 0 for n in counts):
        divisions = tuple(p[8] for p in parts) + (start - 1,)
    return dd.from_map(_read_partition, parts, meta=meta, divisions=divisions, enforce_metadata=False,
                       label="dez-" + _table_name(full).lower())


# dez.export's options: the Python name, and what dez export calls it.
_EXPORT_OPTIONS = {
    "encoding": str, "header": bool, "delimiter": str, "null": str, "crlf": bool, "bom": bool, "quote": str,
    "replace": bool, "busy_timeout": int, "numeric": bool, "append": bool, "truncate": bool, "schema": str,
    "create_schema": bool, "keep_case": bool, "lock_timeout": float, "dialect": str, "compression": str, "row_group_size": int,
    "dates": str, "century_from": int, "date_order": str, "jobs": int, "columns": list, "offset": int,
    "limit": int, "name_by_folder": bool, "table": str,
}
_READING_TEXTS = ("data ends inside record", "end mark at", "the format addresses")


def export(source: Union[PathLike, Sequence[PathLike]], target: Optional[PathLike] = None,
           format: Optional[str] = None, **options: Any) -> List[Dict[str, Any]]:  # noqa: A002
    """Converts tables as `dez export` does, byte for byte: the same files, databases, workbooks and
    loads, through the same library, without the GIL.

    source: a definition file, a folder of tables, or a list of them. target: a file, a folder (for
        several tables of a text format), a database, a workbook, or a postgresql:// URI; None writes
        to standard output (file descriptor 1), as dez does without -o. format: csv, tsv, jsonl,
        json, sqlite, xlsx, parquet, sql or postgresql; None: from the target's extension, else csv.
    options, as dez export's options: encoding, header (False: --no-header), delimiter, null, crlf,
        bom, quote ("all" or "minimal"), replace, busy_timeout (ms), numeric, append, truncate,
        schema, create_schema, keep_case, lock_timeout (seconds), dialect (of -f sql: sqlite,
        postgres or mysql), compression, row_group_size,
        dates, century_from, date_order, jobs (default: the CPUs the process may use), columns (a
        list of names), offset, limit, name_by_folder, table (the name of the only table).

    Returns one summary per table: table, name, outcome ("converted", "failed", ...), warned,
    destination, records, skipped, written (with offset or limit, else None) and line (the tool's
    summary line). Warns with the tool's texts: dez.DecodingWarning, dez.ReadingWarning,
    dez.ExportWarning. Raises dez.ExportError when refused or when a table or the output failed
    (with the summaries), KeyboardInterrupt on Ctrl-C (what was begun is taken back).
    """
    import warnings
    if isinstance(source, (str, bytes, _os.PathLike)):
        source = [source]
    tables = [_os.fsencode(s) for s in source]
    output = None if target is None else _os.fsencode(target)
    if format is not None and not isinstance(format, str):
        raise TypeError(f"format must be a str, not {type(format).__name__}")
    checked: Dict[str, Any] = {}
    for key, value in options.items():
        kind = _EXPORT_OPTIONS.get(key)
        if kind is None:
            raise TypeError(f"export() got an unexpected keyword argument {key!r}")
        if value is None:
            continue
        if key == "columns":
            value = [value] if isinstance(value, str) else list(value)
            if not all(isinstance(v, str) for v in value):
                raise TypeError("columns must be a sequence of field names")
        elif kind is float and isinstance(value, int) and not isinstance(value, bool):
            value = float(value)
        elif kind is int and not isinstance(value, bool) and isinstance(value, int):
            if value < 0:
                raise ValueError(f"{key} must be 0 or more, not {value}")
        elif not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
            raise TypeError(f"{key} must be {kind.__name__}, not {type(value).__name__}")
        checked[key] = value
    if checked.get("dates", "iso") not in _DATES:
        raise ValueError(f"dates must be one of {', '.join(_DATES)}, not {checked['dates']!r}")
    if checked.get("date_order", "mdy") not in _ORDERS:
        raise ValueError(f"date_order must be one of {', '.join(_ORDERS)}, not {checked['date_order']!r}")
    if not 1000 <= checked.get("century_from", 1930) <= 9900:
        raise ValueError("century_from must be a year from 1000 to 9900")
    if checked.get("quote", "minimal") not in ("all", "minimal"):
        raise ValueError(f"quote must be all or minimal, not {checked['quote']!r}")
    if len(checked.get("delimiter", ",")) != 1:
        raise ValueError(f"delimiter must be one character, not {checked['delimiter']!r}")
    if checked.get("jobs", 1) == 0:
        raise ValueError("jobs must be 1 or more")
    if output is None:
        import sys
        sys.stdout.flush()  # what Python has buffered goes first, as it would in a shell
    status, refusal, message, messages, summaries = _dez.export(tables, output, format or "", checked)
    if refusal is not None:
        raise ExportError(message, status, refusal)
    errors = []
    for severity, path, reason in messages:
        text = f"{path}: {reason}"
        if severity == "error":
            errors.append(text)
        elif "replaced by U+FFFD" in reason:
            warnings.warn(DecodingWarning(text), stacklevel=2)
        elif reason.startswith(_READING_TEXTS):
            warnings.warn(ReadingWarning(text), stacklevel=2)
        else:
            warnings.warn(ExportWarning(text), stacklevel=2)
    if status == 1 or errors:
        raise ExportError("\n".join(errors) or "the export failed", status, None, summaries)
    return summaries
