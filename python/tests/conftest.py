"""Fixtures of the dez Python tests: the tables made by the builder, the sample table and the dez tool
whose output the values are compared with. ctest passes the paths in the environment."""

import os
import subprocess

import pytest


def _need(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run the Python tests through ctest", pytrace=False)
    return value


# BIG's records: its data file (57-byte records) passes the 8 MiB from which to_numpy() reads on
# several threads.
BIG_RECORDS = 160000


@pytest.fixture(scope="session")
def tables(tmp_path_factory):
    """A folder holding the tables of make_py_tables.cpp, BIG with BIG_RECORDS records."""
    folder = tmp_path_factory.mktemp("tables")
    subprocess.run([_need("DEZ_TABLE_MAKER"), str(folder), str(BIG_RECORDS)], check=True)
    return folder


@pytest.fixture(scope="session")
def customer():
    return os.path.join(_need("DEZ_EXAMPLES"), "CUSTOMER.DBD")


@pytest.fixture(scope="session")
def dez_tool():
    return _need("DEZ_TOOL")
