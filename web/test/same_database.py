"""Compares two SQLite databases by what Python's sqlite3 reads back: the tables, each one's columns with
their declared types, and its rows in order with each value's storage class. Exit status 0 when they
are the same, 1 with the first difference otherwise.

    python3 same_database.py A.db B.db
"""
import sqlite3
import sys


def contents(path):
    db = sqlite3.connect(path)
    tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
    out = {}
    for t in tables:
        columns = [(c[1], c[2]) for c in db.execute(f'PRAGMA table_info("{t}")')]
        probe = ", ".join(f'"{c}", typeof("{c}")' for c, _ in columns)
        out[t] = (columns, db.execute(f'SELECT {probe} FROM "{t}" ORDER BY rowid').fetchall())
    return out


def main():
    a, b = contents(sys.argv[1]), contents(sys.argv[2])
    if sorted(a) != sorted(b):
        sys.exit(f"tables differ: {sorted(a)} against {sorted(b)}")
    for t in sorted(a):
        if a[t][0] != b[t][0]:
            sys.exit(f"{t}: columns differ: {a[t][0]} against {b[t][0]}")
        if len(a[t][1]) != len(b[t][1]):
            sys.exit(f"{t}: {len(a[t][1])} rows against {len(b[t][1])}")
        for n, (ra, rb) in enumerate(zip(a[t][1], b[t][1]), 1):
            if ra != rb:
                sys.exit(f"{t}: row {n} differs: {ra} against {rb}")


if __name__ == "__main__":
    main()
