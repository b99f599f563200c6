"""What only the build of korvane's bundled data does: its structures from Debian's
packages, the example queries held out of the library, the benchmark set of pairs of one
family, and their files (examples/, benchmark/)."""

import os
import shutil
import sys

from korvane.library.cluster import identity
from korvane.library.families import FAMILY_DIRS
from korvane.library.textfiles import write_lines
from korvane.library.inputs import fresh_dir, mkinp
from korvane.library.messages import log, skip
from korvane.library.settings import COORD_FILE
from korvane.library.tm_pairs import tmalign
from korvane.library.tools import digest, run


BENCH_MAX_IDENTITY = 0.40
BENCH_MIN_TMSCORE = 0.5
BENCH_PAIRS_PER_FAMILY = 40
QUERIES_PER_FAMILY = 1
EXTRA_QUERIES = ["2hhbB"]   # haemoglobin beta; the library keeps haemoglobin alpha

PACKAGES = ["apbs-data", "autodock-test", "biosyntax-example", "concavity", "edtsurf", "emboss-test",
            "gap-hap", "libcifpp-dev", "pymol-data", "python-biopython-doc", "python3-pdbfixer",
            "raster3d-doc", "rdkit-data", "theseus-examples", "tm-align"]


def package_files(build, pkg):
    code, out, err = run(build, ["dpkg", "-L", pkg])
    if code != 0:
        sys.exit("package %s is not installed: %s" % (pkg, err.strip()))
    return sorted(f for f in out.splitlines() if COORD_FILE.search(f) and os.path.isfile(f))


def package_sources(build):
    """(path, package) of every coordinate file of the structure packages."""
    return [(path, pkg) for pkg in PACKAGES for path in package_files(build, pkg)]


def split(build, reps, all_templates=False):
    """Example queries (held out of the library) and templates; a library of the user's
    structures holds every representative."""
    if all_templates:
        return list(reps), []
    queries = []
    for fam in sorted(set(FAMILY_DIRS.values())):
        members = [r for r in reps if r.family == fam]
        queries += members[:QUERIES_PER_FAMILY]
    for name in EXTRA_QUERIES:
        found = [r for r in reps if r.name == name]
        if found:
            queries += found
        else:
            skip(build, name, "example query not found among the representatives")
    qnames = {q.name for q in queries}
    templates = [r for r in reps if r.name not in qnames]
    queries.sort(key=lambda c: c.name)
    log("split: %d templates, %d example queries" % (len(templates), len(queries)))
    return templates, queries


def benchmark_pairs(build, templates, ident, work):
    """Pairs of different templates of one family with identity < 40% (blastp over the
    shorter chain and TM-align's structural alignment) and TM-score >= 0.5 normalised by
    the length of each of the two chains. At most BENCH_PAIRS_PER_FAMILY per family, in a fixed pseudo-random order."""
    chosen = []
    for fam in sorted(set(FAMILY_DIRS.values())):
        members = [t for t in templates if t.family == fam]
        good = []
        for i, a in enumerate(members):
            for b in members[i + 1:]:
                if identity(ident, a.name, b.name) >= BENCH_MAX_IDENTITY:
                    continue
                text, r = tmalign(build, a, b, work)
                tm = min(r.tm1, r.tm2)
                if r.seqid < BENCH_MAX_IDENTITY and tm >= BENCH_MIN_TMSCORE:
                    good.append((digest(a.name, b.name), a, b, text, tm))
        good.sort(key=lambda g: g[0])
        picked = sorted(good[:BENCH_PAIRS_PER_FAMILY], key=lambda g: (g[1].name, g[2].name))
        log("benchmark: %s: %d templates, %d qualifying pairs, %d kept"
            % (fam, len(members), len(good), len(picked)))
        chosen += [(fam, a, b, text, tm) for _, a, b, text, tm in picked]
    return chosen


def write_queries(build, out, queries):
    q_dir = os.path.join(out, "examples", "queries")
    fresh_dir(q_dir, r"\.inp$")
    for c in queries:
        mkinp(build, c, os.path.join(q_dir, c.name + ".inp"), False)
    write_lines(os.path.join(q_dir, "list"), [c.name for c in queries])


def write_benchmark(build, out, pairs):
    tpl_dir = os.path.join(out, "TPLlib", "INPUT", "all")
    bench = os.path.join(out, "benchmark")
    fresh_dir(os.path.join(bench, "inp"), r"\.inp$")
    fresh_dir(os.path.join(bench, "TM"), r"\.tm$")
    lines = ["# query template reference: pairs of one family, sequence identity < %d%%, TM-score >= %.1f"
             % (round(100 * BENCH_MAX_IDENTITY), BENCH_MIN_TMSCORE)]
    used = {}
    for fam, a, b, text, tm in pairs:
        ref = "%s_%s.tm" % (a.name, b.name)
        words = [a.name + ".inp", b.name + ".inp", ref]
        if max(len(w) for w in words) > 19:
            skip(build, ref, "a file name of the pair is longer than 19 characters")
            continue
        with open(os.path.join(bench, "TM", ref), "w") as f:
            f.write(text)
        lines.append(" ".join(words))
        used[a.name] = a
        used[b.name] = b
    for name in sorted(used):
        shutil.copyfile(os.path.join(tpl_dir, name + ".inp"), os.path.join(bench, "inp", name + ".inp"))
    write_lines(os.path.join(bench, "pairs"), lines)
    write_lines(os.path.join(bench, "default.weights"),
                ["# korvane's default weights", "14.7692 0.690558 -1.52489 1.04064 0.230063 3.20777"])
