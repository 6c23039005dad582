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


@pytest.fixture(scope="session")
def tables(tmp_path_factory):
    """A folder holding EMPTY, DAMAGED, NODATA, MIXED and BIG (20000 records) .DBD/.DBM."""
    folder = tmp_path_factory.mktemp("tables")
    subprocess.run([_need("DEZ_TABLE_MAKER"), str(folder), "20000"], check=True)
    return folder


@pytest.fixture(scope="session")
def customer():
    return os.path.join(_need("DEZ_EXAMPLES"), "CUSTOMER.DBD")


@pytest.fixture(scope="session")
def dez_tool():
    return _need("DEZ_TOOL")
