#!/usr/bin/python3
"""Kills tools/build-library at random moments and checks the library it was replacing.

    build_library_kill.py [--trials N] [--seed S] [--mode dir|repo|both] [--build DIR]

A tiny library (two or three structure files of tests/data/mklib/structures) is rebuilt
trial after trial, each time from the other set of files, so every build replaces a
library with a different one. In each trial the build gets SIGKILL at a random moment of an
uninterrupted build's time, with a fresh build cache so that every stage can be hit: its
whole process group in even trials, the build alone in odd ones (its tools run on). Then:
  - the library is the old one or the new one, whole: its TPLlib/MANIFEST is one of the two
    uninterrupted builds', every file it lists has its checksum and it lists every file
    (for the bundled layout, "repo", where the directories are published one by one, each
    directory is the old or the new one, and a mixture only while a publication journal
    says so);
  - the same build run again to its end gives the uninterrupted build's library, and
    leaves no staging directory and no temporary file behind.
Mode "dir" builds into a library directory of its own (--out DIR), mode "repo" into a
source tree (--repo DIR --out DIR: TPLlib/ and data/ published one by one).
The last line reads "build_library kill: N trials (K killed before the swap, ...), F failures";
the exit status is 1 when a trial failed.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STRUCTURES = os.path.join(REPO, "tests", "data", "mklib", "structures")
SETS = [["d1lfma_.pdb", "1a8o.cif.gz"], ["d1lfma_.pdb", "1a8o.cif.gz", "d1m60a_.pdb.gz"]]
UNITS = ["TPLlib", "data"]


def build_command(mode, lib, work, files, build):
    paths = [os.path.join(STRUCTURES, f) for f in files]
    if mode == "dir":
        return [os.path.join(REPO, "tools", "build-library"), "--out", lib, "--structures"] + paths, \
            dict(os.environ, BUILD=build, WORK=work)
    return ["/usr/bin/python3", os.path.join(REPO, "tools", "build_library.py"), "--repo", lib, "--out", lib,
            "--work", work, "--build", build, "--structures"] + paths, dict(os.environ)


def run_build(mode, lib, work, files, build, kill_after=None, whole_group=True):
    """Runs one build; with kill_after (seconds), SIGKILLs it then: its process group, or
    only the build, whose tools then run on (as after the OOM killer's choice).
    Returns (exit status or None when killed, stderr)."""
    cmd, env = build_command(mode, lib, work, files, build)
    if kill_after is not None:
        # A sanitized program killed while its leak check runs at exit leaves a report of the
        # check: none in the builds that are killed.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    if kill_after is not None:
        try:
            p.wait(timeout=kill_after)
        except subprocess.TimeoutExpired:
            if whole_group:
                os.killpg(p.pid, signal.SIGKILL)
            else:
                os.kill(p.pid, signal.SIGKILL)
            p.wait()
            p.stderr.close()
            return None, ""
    err = p.stderr.read().decode(errors="replace")
    p.wait()
    return p.returncode, err


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def library_files(lib, tops=UNITS):
    """Paths (relative to lib) of every file under its library directories."""
    found = set()
    for top in tops:
        for root, _, files in os.walk(os.path.join(lib, top)):
            for name in files:
                found.add(os.path.relpath(os.path.join(root, name), lib))
    return found


def whole_library_problem(lib, manifests):
    """None when lib holds exactly one of the manifests' libraries, whole; else what is wrong."""
    path = os.path.join(lib, "TPLlib", "MANIFEST")
    if not os.path.isfile(path):
        return "no TPLlib/MANIFEST"
    text = open(path).read()
    if text not in manifests:
        return "a MANIFEST of neither library"
    return listed_files_problem(lib, text.splitlines(), UNITS)


def listed_files_problem(lib, lines, tops):
    listed = {}
    for line in lines:
        digest, rel = line.split("  ", 1)
        listed[rel] = digest
    present = library_files(lib, tops) - {"TPLlib/MANIFEST"}
    if present != set(listed):
        return "files %s, listed %s" % (sorted(present ^ set(listed))[:5], "")
    for rel, digest in listed.items():
        if sha256(os.path.join(lib, rel)) != digest:
            return "%s differs from its checksum" % rel
    return None


def unit_lines(manifest_text, unit):
    return [l for l in manifest_text.splitlines() if l[66:].startswith(unit + "/")]


def units_problem(lib, manifests, final):
    """Mode repo: each published directory is the old or the new one; a mixture (or, for
    TPLlib, whose MANIFEST covers the others) only while a publication journal exists."""
    journal = any(os.path.isfile(os.path.join(lib, n, "PUBLISHING"))
                  for n in os.listdir(lib) if n.startswith(".build-staging-"))
    which = []
    for unit in UNITS:
        found = None
        for k, text in enumerate(manifests):
            lines = [l for l in unit_lines(text, unit)]
            if listed_files_problem(lib, lines, [unit]) is None:
                found = k
        if found is None:
            return "%s is neither library's" % unit
        which.append(found)
    manifest = open(os.path.join(lib, "TPLlib", "MANIFEST")).read()
    if manifest != manifests[which[0]]:
        return "TPLlib/MANIFEST is not its library's"
    if len(set(which)) > 1 and (final or not journal):
        return "a mixture of the two libraries (%s) without a publication under way" % which
    return None


def leftovers(lib, work):
    """Staging directories and temporary files left beside or in the library or cache."""
    parent = os.path.dirname(lib)
    left = [n for n in os.listdir(parent) if n not in (os.path.basename(lib), os.path.basename(work))]
    for top in (lib, work):
        for root, dirs, files in os.walk(top):
            left += [os.path.join(root, n) for n in dirs + files
                     if re.search(r"staging|\.tmp|PUBLISHING|-old$", n)]
    return left


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--trials", type=int, default=10)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mode", choices=["dir", "repo", "both"], default="both")
    ap.add_argument("--build", default=os.environ.get("KORVANE_BUILD_DIR", os.path.join(REPO, "build")))
    args = ap.parse_args()
    rng = random.Random(args.seed)
    modes = ["dir", "repo"] if args.mode == "both" else [args.mode]
    tmp = tempfile.mkdtemp(prefix="build-library-kill-")
    failures, killed_before, killed_none = 0, 0, 0
    try:
        for mode in modes:
            base = os.path.join(tmp, mode)
            os.makedirs(base)
            lib, work = os.path.join(base, "lib"), os.path.join(base, "work")
            os.makedirs(os.path.join(lib, "data"))
            for name in ("blosum62.qij", "confidence.params"):
                shutil.copy(os.path.join(REPO, "share", "korvane", "data", name), os.path.join(lib, "data"))
            # The two libraries built without interruption (from a cold cache: the time one
            # build takes), the second replacing the first.
            manifests, seconds = [], 0.0
            for files in SETS:
                shutil.rmtree(work, ignore_errors=True)
                start = time.time()
                status, err = run_build(mode, lib, work, files, args.build)
                seconds = max(seconds, time.time() - start)
                if status != 0:
                    sys.exit("uninterrupted build failed: " + err)
                manifests.append(open(os.path.join(lib, "TPLlib", "MANIFEST")).read())
            current = len(SETS) - 1
            for trial in range(args.trials):
                new = 1 - current
                shutil.rmtree(work)                  # a cold cache: the kill may hit any stage
                at = rng.uniform(0, seconds * 1.1)
                whole_group = trial % 2 == 0
                status, _ = run_build(mode, lib, work, SETS[new], args.build, kill_after=at, whole_group=whole_group)
                if status is None:
                    state = open(os.path.join(lib, "TPLlib", "MANIFEST")).read()
                    killed_before += state == manifests[current]
                else:
                    killed_none += 1
                problem = (whole_library_problem(lib, manifests) if mode == "dir"
                           else units_problem(lib, manifests, final=False))
                if problem:
                    failures += 1
                    print("%s trial %d (kill at %.2f s%s): after the kill: %s"
                          % (mode, trial, at, "" if whole_group else ", the build alone", problem))
                status, err = run_build(mode, lib, work, SETS[new], args.build)
                problem = None
                if status != 0:
                    problem = "the rerun failed (%s): %s" % (status, err.strip().splitlines()[-1:])
                elif open(os.path.join(lib, "TPLlib", "MANIFEST")).read() != manifests[new]:
                    problem = "the rerun's library differs from the uninterrupted build's"
                else:
                    problem = (whole_library_problem(lib, manifests) if mode == "dir"
                               else units_problem(lib, manifests, final=True))
                    left = leftovers(lib, work)
                    if not problem and left:
                        problem = "left behind: %s" % left[:5]
                if problem:
                    failures += 1
                    print("%s trial %d (kill at %.2f s%s): after the rerun: %s"
                          % (mode, trial, at, "" if whole_group else ", the build alone", problem))
                current = new
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    trials = args.trials * len(modes)
    print("build_library kill: %d trials (%d killed before the swap, %d after it, %d not killed: the build had "
          "ended), %d failures" % (trials, killed_before, trials - killed_before - killed_none, killed_none, failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
