#!/usr/bin/env python3
"""Runs the shell blocks of README.md marked to run, and compares the output the README shows with
what runs.

A block runs when the line before its opening fence is `<!-- readme: run -->`; one marked
`<!-- readme: not run: REASON -->` is skipped on purpose (the network, sudo, a long build). In a
console block (lines starting with "$ ") each command runs in turn and its output (stdout and stderr
together) must be the lines that follow it up to the next command; "..." as the whole of a shown line
stands for any lines. Any other block runs as one script that must succeed. Everything runs with bash
in a scratch directory holding a copy of examples/, with the dez under test first on PATH.

usage: readme_test.py README.md DEZ [--all]   (--all: try every unmarked block too, and say which pass)
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- readme: (run|not run: .+) -->\s*$")
FENCE = re.compile(r"^```(\S*)\s*$")


def blocks(lines):
    """(line number of the opening fence, info string, mark or None, body lines) of every block."""
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        mark = MARK.match(lines[i - 1]) if i > 0 else None
        start = i
        i += 1
        body = []
        while i < len(lines) and not FENCE.match(lines[i]):
            body.append(lines[i])
            i += 1
        i += 1
        yield start + 1, fence.group(1), mark.group(1) if mark else None, body


def matches(shown, actual):
    """Whether `actual` lines fit `shown` lines, "..." standing for any lines."""
    if not shown:
        return not actual
    if shown[0] == "...":
        return any(matches(shown[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and shown[0] == actual[0] and matches(shown[1:], actual[1:])


def run(command, scratch, env):
    done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=scratch, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()


def check(line, body, scratch, env):
    """None when the block does what the README shows, else what differed."""
    if not any(b.startswith("$ ") for b in body):
        status, out = run("set -e\n" + "\n".join(body), scratch, env)
        return None if status == 0 else "the block failed (status %d):\n%s" % (status, "\n".join(out))
    steps = []
    for b in body:
        if b.startswith("$ "):
            steps.append((b[2:], []))
        elif steps:
            steps[-1][1].append(b)
    for command, shown in steps:
        while shown and not shown[-1].strip():  # a blank line sets the next command apart
            shown = shown[:-1]
        _, out = run(command, scratch, env)
        if not matches(shown, out):
            diff = "\n".join(difflib.unified_diff(shown, out, "README", "ran", lineterm=""))
            return "$ %s\n%s" % (command, diff)
    return None


def main():
    readme, dez = sys.argv[1], os.path.abspath(sys.argv[2])
    try_all = "--all" in sys.argv[3:]
    lines = open(readme, encoding="utf-8").read().splitlines()
    source = os.path.dirname(os.path.abspath(readme))
    failures, ran, skipped = [], 0, 0
    with tempfile.TemporaryDirectory(prefix="dez_readme_") as scratch:
        shutil.copytree(os.path.join(source, "examples"), os.path.join(scratch, "examples"))
        tools = os.path.join(scratch, ".bin")
        os.mkdir(tools)
        os.symlink(dez, os.path.join(tools, "dez"))
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C.UTF-8", COLUMNS="80")
        for line, info, mark, body in blocks(lines):
            if info not in ("", "sh", "shell", "console", "bash"):
                continue
            if mark is None and not try_all:
                continue
            if mark is not None and mark != "run":
                skipped += 1
                continue
            problem = check(line, body, scratch, env)
            if mark is None:
                print("README.md:%d: %s" % (line, "passes" if problem is None else "differs"))
                continue
            ran += 1
            if problem is not None:
                failures.append("README.md:%d: the block differs from what runs:\n%s" % (line, problem))
    for failure in failures:
        print(failure, file=sys.stderr)
    print("readme_test: %d blocks ran, %d failed, %d marked not run" % (ran, len(failures), skipped))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
