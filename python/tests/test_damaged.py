"""Damaged copies of the sample table, as the tool's tests make them: whatever the bytes, the module
raises a dez.Error (or an OSError for the file system) and nothing else."""

import os
import random
import warnings

import dez

CASES = 3000


def damaged_copies(definition, data, rng):
    """(name, definition bytes, data bytes): truncations of either file, bit flips, random runs."""
    step = max(1, len(definition) // 250)
    for n in range(0, len(definition), step):
        yield f"definition cut at {n}", definition[:n], data
    for n in range(0, len(data), 11):
        yield f"data cut at {n}", definition, data[:n]
    while True:
        which = rng.randrange(3)
        target = bytearray(definition if which != 1 else data)
        if which < 2:
            for _ in range(rng.randint(1, 4)):
                at = rng.randrange(len(target))
                target[at] ^= 1 << rng.randrange(8)
            how = "bits flipped"
        else:
            at = rng.randrange(len(target))
            target[at:at + rng.randint(1, 64)] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))
            how = "random bytes"
        if which == 1:
            yield f"data: {how}", definition, bytes(target)
        else:
            yield f"definition: {how}", bytes(target), data


def read_everything(path, encoding, with_pandas):
    with dez.open(path, encoding=encoding) as table:
        list(table)
        list(table.records(as_dict=True, offset=1, limit=3))
        table.to_numpy()
        table.info()
        len(table)
        if with_pandas:
            table.to_pandas()


def test_damaged_copies_raise_only_dez_errors(tmp_path, customer):
    definition = open(customer, "rb").read()
    data = open(os.path.splitext(customer)[0] + ".DBM", "rb").read()
    rng = random.Random(20)
    path = tmp_path / "T.DBD"
    outcomes = {"read": 0, "refused": 0}
    for i, (name, dbd, dbm) in enumerate(damaged_copies(definition, data, rng)):
        if i == CASES:
            break
        path.write_bytes(dbd)
        (tmp_path / "T.DBM").write_bytes(dbm)
        encoding = ("cp437", "utf-8", "raw")[i % 3]
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", dez.Warning)
                read_everything(path, encoding, i % 10 == 0)
            outcomes["read"] += 1
        except (dez.Error, OSError):
            outcomes["refused"] += 1
        except Exception as e:  # noqa: BLE001 (what the test is about)
            raise AssertionError(f"case {i} ({name}, {encoding}): {type(e).__name__}: {e}") from e
    # Both outcomes occur: the damage is neither always fatal nor always harmless.
    assert outcomes["read"] > 100 and outcomes["refused"] > 100, outcomes
