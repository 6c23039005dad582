"""dez.export into the test PostgreSQL server (ctest's python_postgres_test, with the pg_cluster
fixture): the same tables and rows as dez export loads, the same failures."""

import os
import subprocess
import warnings

import pytest

import dez

PG_DIR = os.environ.get("DEZ_PG_DIR")
pytestmark = pytest.mark.skipif(not PG_DIR, reason="needs the test server: run by ctest's python_postgres_test")


def uri():
    with open(os.path.join(PG_DIR, "host")) as f:
        return f"postgresql://postgres@/postgres?host={f.read().strip()}"


def rows(schema, table):
    query = f'COPY (SELECT * FROM "{schema}"."{table}" ORDER BY 1) TO STDOUT'
    return subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", uri(), "-c", query], check=True,
                          capture_output=True).stdout


def columns(schema, table):
    query = ("COPY (SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = "
             f"'{schema}' AND table_name = '{table}' ORDER BY ordinal_position) TO STDOUT")
    return subprocess.run(["psql", "-X", "-q", uri(), "-c", query], check=True, capture_output=True).stdout


@pytest.mark.parametrize("options, flags", [({}, []), ({"columns": ["name", "id"], "limit": 5},
                                                       ["--columns", "name,id", "--limit", "5"])])
def test_the_same_load_as_the_tool(customer, dez_tool, options, flags):
    suffix = "sel" if options else "all"
    subprocess.run([dez_tool, "export", "-q", "--schema", f"tool_{suffix}", "--create-schema", "--replace", *flags,
                    "-o", uri(), customer], check=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        summaries = dez.export(customer, uri(), schema=f"python_{suffix}", create_schema=True, replace=True,
                               **options)
    assert [s["outcome"] for s in summaries] == ["converted"]
    assert columns(f"python_{suffix}", "customer") == columns(f"tool_{suffix}", "customer") != b""
    assert rows(f"python_{suffix}", "customer") == rows(f"tool_{suffix}", "customer") != b""


def test_an_existing_table_fails_as_in_the_tool(customer, dez_tool):
    dez.export(customer, uri(), schema="python_again", create_schema=True, replace=True)
    run = subprocess.run([dez_tool, "export", "-q", "--schema", "python_again", "-o", uri(), customer],
                         capture_output=True, text=True)
    assert run.returncode == 1
    with pytest.raises(dez.ExportError) as failed:
        dez.export(customer, uri(), schema="python_again")
    assert str(failed.value) in run.stderr
    assert [t["outcome"] for t in failed.value.tables] == ["failed"]
