"""Compares two ZIP archives member by member: the same names in the same order, each member's CRC
checked as it is read, and the same bytes once uncompressed (the compressed bytes may differ: the page
deflates with another library). Faster than reading a big workbook's cells, and stricter. Exit status
0 when they are the same, 1 with the first difference otherwise.

    python3 same_members.py A.zip B.zip
"""
import sys
import zipfile


def main():
    with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2]) as b:
        names_a, names_b = a.namelist(), b.namelist()
        if names_a != names_b:
            sys.exit(f"members differ: {names_a} against {names_b}")
        for name in names_a:
            data_a, data_b = a.read(name), b.read(name)  # a CRC that does not match raises BadZipFile
            if data_a != data_b:
                at = next((i for i, (x, y) in enumerate(zip(data_a, data_b)) if x != y), min(len(data_a), len(data_b)))
                sys.exit(f"{name}: differs from byte {at} ({len(data_a)} bytes against {len(data_b)})")


if __name__ == "__main__":
    main()
