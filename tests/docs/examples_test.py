#!/usr/bin/python3
"""Runs the code blocks of the README and docs/*.md that are marked runnable, as a reader
would type them, and fails when one exits with a status other than 0.

A block is runnable when the line just before its opening fence is `<!-- runnable -->`.
Each runs with bash -e in a fresh directory that looks like the source tree (its folders
linked in, build/ the build directory under test) with HOME and the cache inside it, so
`~/mylib` or `results/` land in the scratch directory. Blocks that name korvane_mpi are
skipped when it was not built; as root, mpirun gets the environment that allows root (the
docs say so beside the command).

    examples_test.py        (KORVANE_BUILD_DIR names the build directory)
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KORVANE_BUILD_DIR", os.path.join(REPO, "build"))
MARK = "<!-- runnable -->"
LINKED = ("tools", "python", "share", "docs", "tests", "CMakeLists.txt", "src")


def runnable_blocks(path):
    """[(line number, code)] of the marked blocks of one Markdown file."""
    lines = open(path).read().split("\n")
    blocks = []
    for k, line in enumerate(lines):
        if line.strip() != MARK or k + 1 >= len(lines) or not lines[k + 1].startswith("```"):
            continue
        end = next(e for e in range(k + 2, len(lines)) if lines[e].startswith("```"))
        blocks.append((k + 2, "\n".join(lines[k + 2:end]) + "\n"))
    return blocks


def scratch_tree():
    top = tempfile.mkdtemp(prefix="korvane-docs-")
    for name in LINKED:
        os.symlink(os.path.join(REPO, name), os.path.join(top, name))
    os.symlink(os.path.abspath(BUILD), os.path.join(top, "build"))
    return top


def run_block(code):
    top = scratch_tree()
    env = dict(os.environ, HOME=top, XDG_CACHE_HOME=os.path.join(top, ".cache"),
               PATH=os.path.abspath(BUILD) + os.pathsep + os.environ["PATH"])
    env.pop("KORVANEDIR", None)
    if os.geteuid() == 0:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    try:
        p = subprocess.run(["bash", "-e", "-c", code], cwd=top, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, universal_newlines=True, timeout=600)
        return p.returncode, p.stdout
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    pages = [os.path.join(REPO, "README.md")] + sorted(glob.glob(os.path.join(REPO, "docs", "*.md")))
    failures = ran = 0
    for page in pages:
        for line, code in runnable_blocks(page):
            where = "%s:%d" % (os.path.relpath(page, REPO), line)
            if "korvane_mpi" in code and not os.path.exists(os.path.join(BUILD, "korvane_mpi")):
                print("skipped (korvane_mpi not built): " + where)
                continue
            status, output = run_block(code)
            ran += 1
            if status != 0:
                failures += 1
                print("FAILED (status %d): %s\n%s\n--- output:\n%s" % (status, where, code, output))
            else:
                print("ok: " + where)
    print("%d runnable blocks, %d failed" % (ran, failures))
    if ran == 0:
        print("no runnable block found")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
