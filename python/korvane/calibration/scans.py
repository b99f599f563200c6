"""The scans of the calibration and their cache: korvane_omp run on every query set (the
real queries and their null and shuffled copies) in a work folder that is kept while the
library, the queries and the program are the same, and the result files read back."""

import hashlib
import os
import shutil
import sys

from korvane.common import files, formats
from korvane.common.processes import run
from korvane.calibration.labels import read_names
from korvane.calibration.nulls import permuted_inp, reverse_perm, segment_perm, shuffled_reverse_perm


# kind of scan -> (permutation of the query's residues, alignment blocks wanted)
KINDS = {"real": (None, True), "reverse": (reverse_perm, False),
         "shuffled": (segment_perm, True), "shuffled-reverse": (shuffled_reverse_perm, False)}


def path_stats(qrow, trow, qstart, qend):
    """Pairs, identical pairs, first and last template residue (0-based, -1 for none) and
    gap openings (runs of columns without a pair) of the local path (qstart..qend) of an
    alignment block."""
    if qend < qstart:
        return 0, 0, -1, -1, 0
    qi = ti = -1
    cols = []
    for a, b in zip(qrow, trow):
        qi += a != "-"
        ti += b != "-"
        cols.append((qi if a != "-" else -1, ti if b != "-" else -1, a == b))
    c0 = next(k for k, c in enumerate(cols) if c[0] == qstart)
    c1 = next(k for k, c in enumerate(cols) if c[0] == qend)
    path = cols[c0:c1 + 1]
    pairs = [c for c in path if c[0] >= 0 and c[1] >= 0]
    tres = [c[1] for c in path if c[1] >= 0]
    paired = [c[0] >= 0 and c[1] >= 0 for c in path]
    openings = sum(1 for k, p in enumerate(paired) if not p and (k == 0 or paired[k - 1]))
    return (len(pairs), sum(1 for c in pairs if c[2]), tres[0] if tres else -1, tres[-1] if tres else -1, openings)


def read_result(path):
    """{template: (S, qstart, qend, path stats or None)} of a result file; alignment blocks
    (-print 2) give the path stats."""
    res = {}
    with open(path) as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        if not lines[i]:
            i += 1
            continue
        w = lines[i].split()
        qs, qe = int(w[5]), int(w[6])
        if i + 3 < len(lines) and lines[i + 1].startswith(">"):
            stats = path_stats(lines[i + 2], lines[i + 3], qs, qe)
            i += 4
        else:
            stats = None
            i += 1
        res[w[0]] = (-float(w[1]), qs, qe, stats)
    return res


def digest_files(paths, root=None):
    """A digest of the files' names (relative to root when given, so that every checkout
    of the same library agrees) and contents."""
    h = hashlib.sha256()
    for p in paths:
        h.update((os.path.relpath(p, root) if root else p).encode() + b"\0")
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def scan(korvane, repo, qdir, qlist, odir, print2, prefilter="off"):
    os.makedirs(odir, exist_ok=True)
    cmd = [korvane, "-qlist", qdir, qlist, "-tlist", os.path.join(repo, "TPLlib/INPUT/all"),
           os.path.join(repo, "TPLlib/INPUT/list"), "-type", "8", "-odir", odir, "-quiet"]
    if print2:
        cmd += ["-print", "2"]
    env = dict(os.environ, KORVANEDIR=repo, KORVANE_PREFILTER=prefilter)
    status, _, err = run(cmd, env=env)
    if status != 0:
        sys.exit("korvane failed: %s\n%s" % (" ".join(cmd), err))


def scan_program(build):
    korvane = os.path.join(build, "korvane_omp")
    if not os.access(korvane, os.X_OK):
        sys.exit("no %s: build it first (cmake --build %s --target korvane_omp)" % (korvane, build))
    return korvane


def fresh_work(repo, korvane, work, sets, extra=b""):
    """Empties WORK unless its scans were made from the same library, queries and program."""
    inputs = [os.path.join(repo, "TPLlib/INPUT/list"), os.path.join(repo, "data/dphipsiss_pred"), korvane]
    inputs += [os.path.join(repo, "TPLlib/INPUT/all", n + ".inp") for n in read_names(inputs[0])]
    for qdir, names in sets:
        inputs += [os.path.join(qdir, n + ".inp") for n in names]
    key = digest_files(inputs)
    if extra:
        key = hashlib.sha256(key.encode() + extra).hexdigest()[:16]
    stamp = os.path.join(work, "inputs.key")
    if not (os.path.exists(stamp) and read_text(stamp) == key):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        files.write_atomically(stamp, key)


SCANNED = "scanned"       # written into a scan's folder when the scan is complete


def scan_once(korvane, repo, d, what, qdir, names, perm=None, print2=False, prefilter="off"):
    """A scan of a query set into d/out (what: the queries, as the log names them; perm: the
    permutation of their residues, or None), unless d holds a complete one (WORK is emptied
    whenever the library, the queries or the program change)."""
    done = os.path.join(d, SCANNED)
    if os.path.exists(done):
        log("scan: %s: kept from an earlier run of the same library, queries and program" % what)
        return
    os.makedirs(os.path.join(d, "inp"), exist_ok=True)
    qlist = os.path.join(d, "list")
    with open(qlist, "w") as f:
        f.write("".join(n + "\n" for n in names))
    src = qdir
    if perm:
        src = os.path.join(d, "inp")
        for n in names:
            text = read_text(os.path.join(qdir, n + ".inp"))
            with open(os.path.join(src, n + ".inp"), "w") as f:
                f.write(permuted_inp(text, perm(int(text.split()[0]))))
    log("scan: " + what)
    scan(korvane, repo, src, qlist, os.path.join(d, "out"), print2, prefilter)
    with open(done, "w"):
        pass


def run_scans(repo, build, work, sets):
    """Scans of every kind of every query set; returns {(kind, query): result}."""
    korvane = scan_program(build)
    fresh_work(repo, korvane, work, sets)
    out = {}
    for si, (qdir, names) in enumerate(sets):
        for kind, (perm, print2) in KINDS.items():
            d = os.path.join(work, "set%d" % si, kind)
            scan_once(korvane, repo, d, "%s queries of %s" % (kind, qdir), qdir, names, perm, print2)
            for n in names:
                out[(kind, n)] = read_result(os.path.join(d, "out", n + ".out"))
    return out


def run_prefiltered_scans(repo, build, work, sets, prefilter):
    """The scans of a large library: every query against the templates the prefilter keeps
    (KORVANE_PREFILTER=prefilter), so the cost grows with queries x kept templates. Reads
    the hit tables korvane writes (their Z-scores measured against its own null query);
    returns {query: the path of its hit table}."""
    korvane = scan_program(build)
    fresh_work(repo, korvane, work, sets, b"prefilter " + prefilter.encode())
    out = {}
    for si, (qdir, names) in enumerate(sets):
        d = os.path.join(work, "set%d" % si, "prefiltered")
        scan_once(korvane, repo, d, "queries of %s, prefilter %s" % (qdir, prefilter), qdir, names,
                  prefilter=prefilter)
        for n in names:
            out[n] = os.path.join(d, "out", n + ".hits")
    return out


def read_hit_table(path):
    """[(template, S, Z, pairs, identical pairs, qstart, qend, tstart, tend)] of a hit table
    (1-based ranges, 0 and -1 for none)."""
    rows = []
    with open(path) as f:
        _, table = formats.hit_table(formats.lines_of(f.read()))
    for _, row in table:
        ranges = []
        for r in (row["qrange"], row["trange"]):
            a, _, b = r.partition("-")
            ranges += [int(a), int(b)] if b else [0, -1]
        pairs = int(row["pairs"])
        rows.append((row["template"], -float(row["score"]), float(row["z"]), pairs,
                     int(round(float(row["ident"]) * pairs / 100.0))) + tuple(ranges))
    return rows


def read_text(path):
    with open(path) as f:
        return f.read()


def log(msg):
    print(msg, file=sys.stderr, flush=True)
