"""korvane's library scan against HHsearch's on the same templates, measured the same way.

Both programs search libraries made by copying the bundled templates (173 -> 1,730 ->
17,300; bench/scan-scale makes korvane's, with its template pack), one thread, with the
example query 1a5zA (312 residues) and with the four example queries. HHsearch's database
holds one HMM per template of the same length (hhmake on the template's sequence: HHsearch
costs the same per cell whatever the alignment behind an HMM), with its column-state
(cs219) and a3m parts as hhsearch needs them; copies are added to the ffindex files as
further entries, as korvane's copies are. Each run's CPU time (user + system) and peak memory
come from the kernel's accounting of the finished process (wait4); the two programs run in
turn, pair by pair, and the ratio HHsearch/korvane of each pair is reported (median, with
minimum and maximum). HHsearch runs with its defaults but one CPU (-cpu 1) and a quiet log;
korvane_omp with OMP_NUM_THREADS=1 and -type 8.

    bench/hhsearch-compare --build build [--sizes 173,1730,17300] [--pairs 3]

Needs HH-suite: bench/install-hhsuite installs the Debian package.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import types

import scan_scale as ss

BUNDLED = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "share", "korvane")
QUERIES = os.path.join(BUNDLED, "examples", "queries")
HHDATA = "/usr/share/hhsuite/data"


def inp_sequence(path):
    with open(path) as f:
        f.readline()
        return f.readline().strip()


def cstranslate():
    """HH-suite's column-state translator; Debian keeps it out of PATH, one build per CPU level."""
    for level in ("avx2", "avx", "sse4.1", "ssse3", "sse3", "plain"):
        path = "/usr/libexec/hhsuite/cstranslate-" + level
        if os.access(path, os.X_OK):
            try:      # a build for instructions the processor lacks dies of a signal (status < 0)
                if subprocess.run([path, "-h"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode >= 0:
                    return path
            except OSError:
                continue
    sys.exit("hhsearch-compare: cstranslate of HH-suite not found (bench/install-hhsuite)")


def single_sequence_hmm(work, name, sequence):
    a3m = os.path.join(work, "a3m", name)
    hhm = os.path.join(work, "hhm", name)
    if not os.path.exists(hhm):
        with open(a3m, "w") as f:
            f.write(">%s\n%s\n" % (name, sequence))
        subprocess.run(["hhmake", "-i", a3m, "-o", hhm + ".tmp", "-v", "0"], check=True)
        os.rename(hhm + ".tmp", hhm)
    return hhm


def read_ffindex(prefix):
    """[(name, bytes of the entry, its trailing NUL included)] of an ffindex database part."""
    with open(prefix + ".ffdata", "rb") as f:
        data = f.read()
    entries = []
    with open(prefix + ".ffindex") as f:
        for line in f:
            name, offset, length = line.split()
            entries.append((name, data[int(offset):int(offset) + int(length)]))
    return entries


def write_ffindex(prefix, entries):
    """entries [(name, bytes)] as an ffindex part, the index sorted by name as hhsearch needs."""
    index = []
    offset = 0
    with open(prefix + ".ffdata", "wb") as f:
        for name, blob in entries:
            f.write(blob)
            index.append((name, offset, len(blob)))
            offset += len(blob)
    with open(prefix + ".ffindex", "w") as f:
        for name, off, length in sorted(index):
            f.write("%s\t%d\t%d\n" % (name, off, length))


def base_database(work, names):
    """WORK/base_{a3m,hhm,cs219}: one HMM per bundled template, made once."""
    base = os.path.join(work, "base")
    if os.path.exists(base + "_cs219.ffindex"):
        return base
    for sub in ("a3m", "hhm"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    source = os.path.join(BUNDLED, "TPLlib", "INPUT", "all")
    for name in names:
        single_sequence_hmm(work, name, inp_sequence(os.path.join(source, name + ".inp")))
    for part in ("a3m", "hhm"):
        entries = []
        for name in names:
            with open(os.path.join(work, part, name), "rb") as f:
                entries.append((name, f.read() + b"\0"))
        write_ffindex("%s_%s" % (base, part), entries)
    subprocess.run([cstranslate(), "-f", "-x", "0.3", "-c", "4", "-I", "a3m", "-i", base + "_a3m",
                    "-o", base + "_cs219", "-A", os.path.join(HHDATA, "cs219.lib"),
                    "-D", os.path.join(HHDATA, "context_data.lib")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return base


def database(work, base, names, size):
    """WORK/db<size>_*: the base database with the copies NAME_k of korvane's libraries."""
    db = os.path.join(work, "db%d" % size)
    if os.path.exists(db + "_cs219.ffindex"):
        return db
    for part in ("a3m", "hhm", "cs219"):
        entries = dict(read_ffindex("%s_%s" % (base, part)))
        copies = []
        for copy in range(size // len(names)):
            for name in names:
                copies.append((name if copy == 0 else "%s_%d" % (name, copy), entries[name]))
        write_ffindex("%s_%s" % (db, part), copies)
    return db


def query_hmms(work):
    with open(os.path.join(QUERIES, "list")) as f:
        names = [l.split()[0].replace(".inp", "") for l in f if l.strip() and not l.startswith("#")]
    return {n: single_sequence_hmm(work, "query-" + n, inp_sequence(os.path.join(QUERIES, n + ".inp")))
            for n in names}


def hhsearch_case(ss, db, queries, env, outdir):
    """Summed CPU s and the largest peak MiB of HHsearch's runs, one per query (each into a
    directory of its own)."""
    cpu, peak = 0.0, 0.0
    for q in sorted(queries):
        qdir = os.path.join(outdir, q)
        cmd = ["hhsearch", "-i", queries[q], "-d", db, "-cpu", "1", "-v", "0", "-o", os.path.join(qdir, q + ".hhr")]
        result = ss.run_once(cmd, env, qdir)
        if result[3] != 0:
            sys.exit("hhsearch-compare: hhsearch exited with %d; see %s.stderr" % (result[3], qdir))
        cpu += result[0]
        peak = max(peak, result[2])
    return cpu, peak


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build directory of korvane_omp")
    parser.add_argument("--sizes", default="173,1730,17300", help="library sizes, multiples of 173")
    parser.add_argument("--pairs", type=int, default=3, help="runs (pairs) per case")
    parser.add_argument("--work", default="/tmp/korvane-hhsearch-compare")
    args = parser.parse_args(argv)
    for tool in ("hhsearch", "hhmake"):
        if not shutil.which(tool):
            sys.exit("hhsearch-compare: %s not found (bench/install-hhsuite)" % tool)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    names = ss.bundled_names()
    base = base_database(work, names)
    queries = query_hmms(work)
    env = ss.environment([])
    print("# case size  korvane cpu_s  HHsearch cpu_s  HHsearch/korvane (paired)  peak MiB korvane HHsearch")
    for size in (int(s) for s in args.sizes.split(",")):
        lib = ss.make_library(work, size)
        pack_args = types.SimpleNamespace(pack=True, build=args.build)
        ss.place_pack(pack_args, lib)
        db = database(work, base, names, size)
        for case in ("one", "four"):
            chosen = {"1a5zA": queries["1a5zA"]} if case == "one" else queries
            k_out, h_out = os.path.join(work, "out-korvane"), os.path.join(work, "out-hhsearch")
            korvane_cmd = ss.command(args.build, "korvane_omp", lib, case, k_out)
            rows = []
            for _ in range(args.pairs + 1):          # the first pair warms the caches
                k = ss.run_once(korvane_cmd, env, k_out)
                if k[3] != 0:
                    sys.exit("hhsearch-compare: korvane_omp exited with %d; see %s.stderr" % (k[3], k_out))
                h = hhsearch_case(ss, db, chosen, env, h_out)
                rows.append((k[0], h[0], k[2], h[1]))
            rows = rows[1:]
            ratios = [h / k for k, h, _, _ in rows]
            print("%-5s %6d  %13s  %14s  %25s  %8.0f %8.0f" % (
                case, size, ss.spread([r[0] for r in rows], "{:.3f}"), ss.spread([r[1] for r in rows], "{:.3f}"),
                ss.spread(ratios, "{:.2f}"), statistics.median(r[2] for r in rows),
                statistics.median(r[3] for r in rows)), flush=True)
    return 0
