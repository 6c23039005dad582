"""Read DataEase 4.x tables: records as tuples or dicts, columns as numpy arrays, tables as pandas
DataFrames.

    import dez
    with dez.open("CUSTOMER.DBD") as table:
        print([f.name for f in table.fields])
        for record in table:
            print(record)
    frame = dez.read_pandas("CUSTOMER.DBD")

Values are int, float, str, datetime.date, datetime.time, or None for a missing value.
"""

from __future__ import annotations

import datetime as _datetime
from typing import Any, Dict, Iterator, NamedTuple, Optional, Tuple

from . import _dez

__all__ = [
    "open", "read_pandas", "Table", "Field",
    "Error", "DefinitionError", "DataFileNotFound", "FileError", "EncodingWarning",
]


class Error(Exception):
    """Every error dez raises: the message is "PATH: reason", as the dez tool prints it."""


class DefinitionError(Error):
    """The definition file is damaged, empty or unreadable."""


class DataFileNotFound(Error, FileNotFoundError):
    """The table's data file (NAME.dbm or NAME.DBM beside the definition file) is missing."""


class FileError(Error, OSError):
    """A file could not be opened or read; errno and filename are set as for OSError."""


class EncodingWarning(UnicodeWarning):
    """Bytes not valid in the table's encoding were replaced by U+FFFD: "PATH: N characters not valid
    in ENCODING replaced by U+FFFD", once per reading of the table (the tool warns and exits 3)."""


_dez._register_errors(DefinitionError, DataFileNotFound, FileError, Error, EncodingWarning)


class Field(NamedTuple):
    """One field: its name (decoded text), its kind (text, int32, int64, float32, float64, date,
    time) and its display width in characters."""

    name: str
    kind: str
    width: int


_DATE_KINDS = ("date", "time")
_DATES = ("iso", "asis")
_ORDERS = ("mdy", "dmy", "ymd")


class Table:
    """An open table. Use dez.open() to make one; close it, or use it as a context manager."""

    def __init__(self, path: str, encoding: str = "cp437", dates: str = "iso",
                 century_from: int = 1930, date_order: str = "mdy"):
        if dates not in _DATES:
            raise ValueError(f"dates must be one of {', '.join(_DATES)}, not {dates!r}")
        if date_order not in _ORDERS:
            raise ValueError(f"date_order must be one of {', '.join(_ORDERS)}, not {date_order!r}")
        self._core = _dez.Table(str(path), encoding, dates, int(century_from), date_order)
        self.name: str = _table_name(str(path))
        self.fields: Tuple[Field, ...] = tuple(Field(*f) for f in self._core.fields)
        self._count: Optional[int] = None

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
        return self._core.reader(False)

    def records(self, as_dict: bool = False) -> Iterator[Any]:
        """The records in file order, as tuples (or dicts keyed by field name with as_dict=True)."""
        return self._core.reader(bool(as_dict))

    @property
    def count(self) -> int:
        """The number of records the table delivers (read once, then remembered)."""
        if self._count is None:
            self._count = self._core.count()
        return self._count

    def __len__(self) -> int:
        return self.count

    def info(self) -> Dict[str, Any]:
        """The table's description and the accounting of its data file's record slots."""
        return dict(self._core.info())

    def to_numpy(self) -> Dict[str, Any]:
        """Every column as a numpy array, keyed by field name: int32/int64 columns as numpy.ma masked
        arrays (masked where the value is missing), float32/float64 columns with NaN for missing values,
        dates as datetime64[D] with NaT, texts and times as object arrays holding None for missing."""
        import numpy
        out: Dict[str, Any] = {}
        for (name, (values, mask)), field in zip(self._core.to_numpy().items(), self.fields):
            if field.kind in ("int32", "int64"):
                out[name] = numpy.ma.MaskedArray(values, mask=mask)
            else:
                out[name] = values
        return out

    def to_pandas(self):
        """The table as a pandas.DataFrame with nullable dtypes: Int32, Int64, Float32, Float64, string,
        datetime64[ns] for dates and object (datetime.time) for times."""
        try:
            import pandas
        except ImportError as e:
            raise ImportError("Table.to_pandas() needs pandas: install it (Debian: apt-get install "
                              "python3-pandas; or pip install pandas)") from e
        import numpy
        columns = {}
        for (name, (values, mask)), field in zip(self._core.to_numpy().items(), self.fields):
            if field.kind == "int32":
                columns[name] = pandas.arrays.IntegerArray(values, mask)
            elif field.kind == "int64":
                columns[name] = pandas.arrays.IntegerArray(values, mask)
            elif field.kind in ("float32", "float64"):
                columns[name] = pandas.arrays.FloatingArray(values, mask)
            elif field.kind == "text":
                columns[name] = pandas.array(values, dtype="string")
            elif field.kind == "date":
                columns[name] = pandas.Series(values.astype("datetime64[ns]"))
            else:
                columns[name] = pandas.Series(values, dtype=object)
        return pandas.DataFrame(columns, copy=False)

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self.fields)} fields"
        return f"<dez.Table {self.name} ({state})>"


def _table_name(path: str) -> str:
    base = path.replace("\\", "/").rsplit("/", 1)[-1]
    dot = base.rfind(".")
    return base[:dot] if dot > 0 else base


def open(path: str, encoding: str = "cp437", dates: str = "iso", century_from: int = 1930,
         date_order: str = "mdy") -> Table:
    """Opens the table whose definition file is `path` (NAME.DBD; the data file NAME.dbm or NAME.DBM is
    found beside it).

    encoding: the table's text encoding: cp437 (the default), raw (bytes as latin-1 code points) or any
        iconv name (cp850, cp1252 ...).
    dates: "iso" turns text columns that hold only dates (MM/DD/YY) or times (HH:MM:SS) into
        datetime.date / datetime.time values; "asis" keeps them as stored text.
    century_from: two-digit years from century_from % 100 up are 19xx/..., below it the next century
        (default 1930: 30-99 are 1930-1999, 00-29 are 2000-2029).
    date_order: "mdy" (default), "dmy" or "ymd": how stored dates are ordered.

    Raises DefinitionError, DataFileNotFound, FileError (an OSError) or ValueError for a bad option.
    """
    return Table(path, encoding=encoding, dates=dates, century_from=century_from, date_order=date_order)


def read_pandas(path: str, **options: Any):
    """dez.open(path, **options).to_pandas(), closing the table."""
    with open(path, **options) as table:
        return table.to_pandas()
