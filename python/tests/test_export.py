"""dez.export against dez export: the same bytes for every format, the same summaries, refusals,
failures and warnings."""

import os
import subprocess
import warnings

import pytest

import dez

FORMATS = [("csv", ".csv"), ("tsv", ".tsv"), ("jsonl", ".jsonl"), ("json", ".json"), ("sqlite", ".db"),
           ("xlsx", ".xlsx"), ("parquet", ".parquet")]
OPTION_SETS = [
    ({}, []),
    ({"columns": ["name", "ID", "since"], "offset": 3, "limit": 7}, ["--columns", "name,ID,since", "--offset", "3",
                                                                     "--limit", "7"]),
    ({"dates": "asis", "encoding": "cp850", "jobs": 1}, ["--dates", "asis", "--encoding", "cp850", "-j", "1"]),
]


def built(dez_tool, name):
    return name in subprocess.run([dez_tool, "export", "--help"], capture_output=True, text=True).stdout


@pytest.mark.parametrize("options, flags", OPTION_SETS)
@pytest.mark.parametrize("fmt, ext", FORMATS)
@pytest.mark.parametrize("name", ["CUSTOMER", "BIG"])
def test_the_same_bytes_as_the_tool(tmp_path, tables, customer, dez_tool, name, fmt, ext, options, flags):
    if not built(dez_tool, fmt):
        pytest.skip(f"{fmt} is left out of this build")
    path = customer if name == "CUSTOMER" else str(tables / f"{name}.DBD")
    if name == "BIG" and options.get("columns"):
        options = dict(options, columns=["N32", "name", "day"])
        flags = ["--columns", "N32,name,day"] + flags[2:]
    theirs, ours = tmp_path / f"tool{ext}", tmp_path / f"python{ext}"
    run = subprocess.run([dez_tool, "export", "-q", "-f", fmt, *flags, "-o", theirs, path], capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        summaries = dez.export(path, ours, format=fmt, **options)
    assert ours.read_bytes() == theirs.read_bytes()
    assert [s["outcome"] for s in summaries] == ["converted"]
    assert summaries[0]["name"] == name and summaries[0]["destination"] == str(ours)
    with dez.open(path, **{k: v for k, v in options.items() if k in ("dates", "encoding", "offset", "limit")}) as t:
        assert summaries[0]["written" if "limit" in options else "records"] == len(t)


@pytest.mark.parametrize("dialect", ["sqlite", "postgres", "mysql"])
@pytest.mark.parametrize("numeric", [False, True])
def test_sql_scripts_are_the_tools(tmp_path, customer, dez_tool, dialect, numeric):
    theirs, ours = tmp_path / "tool.sql", tmp_path / "python.sql"
    flags = ["--numeric"] if numeric else []
    subprocess.run([dez_tool, "export", "-q", "-f", "sql", "--dialect", dialect, *flags, "-o", theirs, customer],
                   check=True)
    dez.export(customer, ours, format="sql", dialect=dialect, numeric=numeric)
    assert ours.read_bytes() == theirs.read_bytes()


@pytest.mark.parametrize("name, options, flags", [
    ("CUSTOMER", {"compression": "gzip", "row_group_size": 5}, ["--compression", "gzip", "--row-group-size", "5"]),
    ("BIG", {"compression": "none", "row_group_size": 20000, "encoding": "raw"},
     ["--compression", "none", "--row-group-size", "20000", "--encoding", "raw"]),
])
def test_parquet_options_write_the_tools_bytes(tmp_path, tables, customer, dez_tool, name, options, flags):
    if not built(dez_tool, "parquet"):
        pytest.skip("parquet is left out of this build")
    path = customer if name == "CUSTOMER" else str(tables / f"{name}.DBD")
    theirs, ours = tmp_path / "tool.parquet", tmp_path / "python.parquet"
    subprocess.run([dez_tool, "export", "-q", *flags, "-o", theirs, path], check=True)
    dez.export(path, ours, **options)
    assert ours.read_bytes() == theirs.read_bytes()


def test_a_folder_to_a_folder_and_to_stdout(tmp_path, tables, customer, dez_tool, capfd):
    folder = tmp_path / "tables"
    folder.mkdir()
    for source in (customer, str(tables / "TEXTS.DBD")):
        for ext in (".DBD", ".DBM"):
            os.link(source[:-4] + ext, folder / (os.path.basename(source)[:-4] + ext))
    subprocess.run([dez_tool, "export", "-q", "-f", "jsonl", "-o", tmp_path / "tool/", folder], check=True)
    summaries = dez.export(folder, str(tmp_path / "python") + "/", format="jsonl")
    assert [s["name"] for s in summaries] == ["CUSTOMER", "TEXTS"]
    for n in ("CUSTOMER", "TEXTS"):
        assert (tmp_path / "python" / f"{n}.jsonl").read_bytes() == (tmp_path / "tool" / f"{n}.jsonl").read_bytes()
    expected = subprocess.run([dez_tool, "export", "-f", "csv", customer], capture_output=True).stdout
    capfd.readouterr()
    dez.export(customer)
    assert capfd.readouterr().out.encode() == expected


@pytest.mark.parametrize("args, options, refusal, cls", [
    ([], {"format": "pdf"}, "unknown-format", dez.ExportError),
    (["out.txt"], {}, "unknown-extension", dez.ExportError),
    (["out.csv"], {"replace": True, "append": True}, None, dez.ExportError),
    (["out.csv"], {"columns": ["NOPE"]}, "columns", dez.ExportError),
])
def test_refusals_are_the_tools(tmp_path, customer, dez_tool, args, options, refusal, cls):
    target = [str(tmp_path / a) for a in args]
    flags = []
    for key, value in options.items():
        flags += {"format": ["-f", str(value)], "replace": ["--replace"], "append": ["--append"],
                  "columns": ["--columns", ",".join(value) if isinstance(value, list) else ""]}[key]
    run = subprocess.run([dez_tool, "export", *flags, *(["-o", target[0]] if target else []), customer],
                         capture_output=True, text=True)
    assert run.returncode in (1, 2)
    with pytest.raises(cls) as caught:
        dez.export(customer, *target, **options)
    assert str(caught.value) in run.stderr
    assert caught.value.status == run.returncode
    if refusal:
        assert caught.value.refusal == refusal
    assert not any(os.scandir(tmp_path))  # nothing written


def test_failures_and_warnings_are_the_tools(tmp_path, tables, dez_tool):
    sources = [str(tables / f"{n}.DBD") for n in ("CUT", "BADUTF", "DAMAGED")]
    run = subprocess.run([dez_tool, "export", "-q", "--encoding", "utf-8", "-f", "jsonl", "-o", tmp_path / "tool/",
                          *sources], capture_output=True, text=True)
    assert run.returncode == 1
    said = [line[len("dez: "):] for line in run.stderr.splitlines()]
    with warnings.catch_warnings(record=True) as caught, pytest.raises(dez.ExportError) as failed:
        warnings.simplefilter("always")
        dez.export(sources, str(tmp_path / "python") + "/", encoding="utf-8", format="jsonl")
    texts = [str(w.message) for w in caught] + str(failed.value).splitlines()
    assert sorted(texts) == sorted(said)
    kinds = {str(w.message): w.category for w in caught}
    assert kinds[f"{sources[0]}: data ends inside record 2"] is dez.ReadingWarning
    assert kinds[f"{sources[1]}: 3 characters not valid in utf-8 replaced by U+FFFD"] is dez.DecodingWarning
    assert [t["outcome"] for t in failed.value.tables] == ["converted", "converted", "failed"]
    assert failed.value.status == 1


def test_bad_options_are_python_errors(customer, tmp_path):
    with pytest.raises(TypeError, match="unexpected keyword argument 'colums'"):
        dez.export(customer, tmp_path / "x.csv", colums=["ID"])
    with pytest.raises(ValueError, match="century_from must be a year from 1000 to 9900"):
        dez.export(customer, tmp_path / "x.csv", century_from=30)
    with pytest.raises(TypeError, match="header must be bool"):
        dez.export(customer, tmp_path / "x.csv", header="no")


def ctrl_c_when_shown(folder, prefix):
    """A thread that sends SIGINT to the main thread once a file whose name begins with `prefix` (an
    export's temporary file) shows in `folder`; the function returned stops it and waits for it."""
    import signal
    import threading
    main = threading.main_thread().ident
    stop = threading.Event()

    def interrupt():
        while not stop.is_set():
            if any(n.startswith(prefix) for n in os.listdir(folder)):
                signal.pthread_kill(main, signal.SIGINT)
                return
            stop.wait(0.001)

    watcher = threading.Thread(target=interrupt)
    watcher.start()

    def done():
        stop.set()
        watcher.join()
    return done


def test_ctrl_c_stops_an_export_and_takes_back_what_it_began(tmp_path, tables):
    # SIGINT goes to the main thread once the export's temporary file shows; an export that finished
    # first is whole. Either way nothing half-written is left.
    target = tmp_path / "big.csv"
    done = ctrl_c_when_shown(tmp_path, ".big.csv")
    try:
        dez.export(str(tables / "BIG.DBD"), target, jobs=1)
        interrupted = False
    except KeyboardInterrupt:
        interrupted = True
    finally:
        done()
    left = sorted(os.listdir(tmp_path))
    # A signal that came as the export finished is raised by Python after it: the file is whole then.
    assert left == [] and interrupted or left == ["big.csv"] and target.read_bytes().count(b"\n") == 160001, \
        (interrupted, left, target.exists() and target.read_bytes().count(b"\n"))


def test_ctrl_c_stops_only_the_main_threads_export(tmp_path, tables):
    # Another thread's export, into a FIFO that is read only once the main thread's export has ended,
    # runs all the while Ctrl-C stops the main one, and writes what it writes alone.
    import threading
    source = str(tables / "BIG.DBD")
    dez.export(source, tmp_path / "alone.csv", jobs=1)
    fifo = tmp_path / "going.csv"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    keep = os.open(fifo, os.O_WRONLY)  # the FIFO stays open until the test has read it all
    os.set_blocking(reader, True)
    going = {}

    def export_going():
        try:
            going["tables"] = dez.export(source, str(fifo), jobs=2)
        except BaseException as e:  # noqa: BLE001 (reported by the assert below)
            going["error"] = e

    goer = threading.Thread(target=export_going)
    goer.start()
    done = ctrl_c_when_shown(tmp_path, ".big.csv")
    try:
        try:
            dez.export(source, tmp_path / "big.csv", jobs=1)
        finally:
            done()
    except KeyboardInterrupt:  # during the export, or just after it finished
        pass
    received = []

    def drain():
        while chunk := os.read(reader, 1 << 16):
            received.append(chunk)

    drainer = threading.Thread(target=drain)
    drainer.start()
    goer.join()
    os.close(keep)
    drainer.join()
    os.close(reader)
    assert "error" not in going, going
    assert b"".join(received) == (tmp_path / "alone.csv").read_bytes()
