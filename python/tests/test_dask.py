"""dez.read_dask on a distributed.LocalCluster of several worker processes: the computed frame is
to_pandas()'s, the partitions are record ranges read by different workers."""

import warnings

import pandas
import pytest

import dez
from conftest import BIG_RECORDS

WORKERS = 2


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as c:
        yield c


def same(computed, expected):
    # DataFrame.equals: the values (missing ones in the same places) and the index's values, whatever
    # its type; assert_frame_equal takes seconds on the text columns of a large frame.
    assert list(computed.columns) == list(expected.columns)
    assert dict(computed.dtypes) == dict(expected.dtypes)
    assert computed.equals(expected)


@pytest.mark.parametrize("name, per, partitions", [
    ("CUSTOMER", 5, 5), ("CUSTOMER", 100, 1), ("CUSTOMER", 8, 3), ("MIXED", 2, 2), ("MARKED", 1, 2), ("CUT", 1, 1),
    ("EMPTY", 10, 1)])
def test_frame_equals_to_pandas(client, tables, customer, name, per, partitions):
    path = customer if name == "CUSTOMER" else tables / f"{name}.DBD"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", dez.ReadingWarning)
        expected = dez.read_pandas(path)
        frame = dez.read_dask(path, partition_records=per)
    assert frame.npartitions == partitions
    assert dict(frame.dtypes) == dict(expected.dtypes)  # the meta, before any partition is read
    same(frame.compute(), expected)


def test_partitions_are_read_by_several_workers(client, tables):
    from distributed import get_task_stream
    path = tables / "BIG.DBD"
    frame = dez.read_dask(path, partition_records=BIG_RECORDS // 4 + 1)
    assert frame.npartitions == 4 and frame.known_divisions
    workers = sorted(client.scheduler_info()["workers"])
    assert len(workers) == WORKERS
    # Each partition on a worker of its own choosing: the task stream names who read what.
    with get_task_stream(client) as stream:
        futures = [client.compute(frame.get_partition(i), workers=[workers[i % WORKERS]]) for i in range(4)]
        parts = [f.result() for f in futures]
    readers = {task["worker"] for task in stream.data if "dez-big" in str(task["key"])}
    assert readers == set(workers)
    expected = dez.read_pandas(path)
    same(pandas.concat(parts), expected)
    same(frame.compute(), expected)
    assert list(frame.index.compute()) == list(range(BIG_RECORDS))


def test_columns_folders_and_dates(client, tables, customer, tmp_path):
    frame = dez.read_dask(customer, partition_records=7, columns=["since", "NAME"], dtype_backend="numpy")
    same(frame.compute(), dez.read_pandas(customer, columns=["since", "NAME"], dtype_backend="numpy"))
    # Hundred years that leave pandas' range: date columns are datetime.date objects, whatever the values.
    frame = dez.read_dask(customer, partition_records=7, century_from=1500)
    assert frame.dtypes["SINCE"] == object
    with pytest.warns(dez.RangeWarning):
        same(frame.compute(), dez.read_pandas(customer, century_from=1500))
    import shutil
    for ext in (".DBD", ".DBM"):
        shutil.copy(customer[:-4] + ext, tmp_path)
        shutil.copy(tables / f"TEXTS{ext}", tmp_path)
    frames = dez.read_dask(tmp_path, partition_records=10)
    assert list(frames) == ["CUSTOMER", "TEXTS"]
    same(frames["TEXTS"].compute(), dez.read_pandas(tmp_path / "TEXTS.DBD"))


def test_a_cut_table_warns_when_the_frame_is_built(tables):
    with pytest.warns(dez.ReadingWarning, match="data ends inside record 2"):
        dez.read_dask(tables / "CUT.DBD", partition_records=1)
    with pytest.raises(ValueError, match="partition_records"):
        dez.read_dask(tables / "CUT.DBD", partition_records=0)
