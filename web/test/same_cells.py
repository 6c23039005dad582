"""Compares two XLSX workbooks by what openpyxl reads back: the sheets in order, their names, and each
cell's value, type and number format. Exit status 0 when they are the same, 1 with the first
difference otherwise.

    python3 same_cells.py A.xlsx B.xlsx
"""
import sys

import openpyxl


def cells(path):
    book = openpyxl.load_workbook(path)
    return [(sheet.title, [[(c.value, c.data_type, c.number_format) for c in row] for row in sheet.iter_rows()])
            for sheet in book.worksheets]


def main():
    a, b = cells(sys.argv[1]), cells(sys.argv[2])
    if [t for t, _ in a] != [t for t, _ in b]:
        sys.exit(f"sheets differ: {[t for t, _ in a]} against {[t for t, _ in b]}")
    for (title, rows_a), (_, rows_b) in zip(a, b):
        if len(rows_a) != len(rows_b):
            sys.exit(f"{title}: {len(rows_a)} rows against {len(rows_b)}")
        for n, (ra, rb) in enumerate(zip(rows_a, rows_b), 1):
            if ra != rb:
                sys.exit(f"{title}: row {n} differs: {ra} against {rb}")


if __name__ == "__main__":
    main()
