"""The TM-pairs stage: TM-align of pairs of templates (every pair, or a sample that grows
linearly) and of every example query against every template, the library's
structure-based truth (TPLlib/tm-pairs.tsv)."""

import os
import random
import re
import sys
import typing

from korvane.library.textfiles import write_lines
from korvane.library.messages import log
from korvane.library.tools import digest, parallel_map, remove_stamp, run, shard_share


TM_SCORE = re.compile(r"^TM-score= *([0-9.]+) \(if normalized by length of Chain_([12])")


TM_LENGTH = re.compile(r"^Length of Chain_([12]): *([0-9]+) residues")


TM_ALIGNED = re.compile(r"^Aligned length= *([0-9]+), RMSD= *([0-9.]+), "
                        r"Seq_ID=n_identical/n_aligned= *([0-9.]+)")


class TmAlignment(typing.NamedTuple):
    """The numbers of a TM-align report of Chain_1 against Chain_2."""
    length1: int
    length2: int
    tm1: float          # TM-score normalised by the length of Chain_1
    tm2: float
    aligned: int        # aligned residue pairs
    rmsd: float         # their RMSD in angstroms
    seqid: float        # identical pairs / aligned pairs


def parse_tmalign(text, where):
    """The TmAlignment of a TM-align report (where: its file, for the message)."""
    r = {}
    for line in text.splitlines():
        m = TM_SCORE.match(line)
        if m:
            r["tm" + m.group(2)] = float(m.group(1))
        m = TM_LENGTH.match(line)
        if m:
            r["length" + m.group(1)] = int(m.group(2))
        m = TM_ALIGNED.match(line)
        if m:
            r["aligned"], r["rmsd"], r["seqid"] = int(m.group(1)), float(m.group(2)), float(m.group(3))
    if len(r) != 7:
        sys.exit("unexpected TM-align report: " + where)
    return TmAlignment(**r)


def tmalign(build, a, b, work):
    """TM-align report of a (Chain_1) against b (Chain_2), run on the prepared files.
    Returns (report text, its TmAlignment)."""
    os.makedirs(os.path.join(work, "tmalign"), exist_ok=True)
    out = os.path.join(work, "tmalign", "%s_%s.tm" % (a.name, b.name))
    cmd = ["TMalign", a.name + ".pdb", b.name + ".pdb"]
    pdbs = [os.path.join(work, "prepared", c.name + ".pdb") for c in (a, b)]
    key = digest(open(pdbs[0]).read(), open(pdbs[1]).read(), " ".join(cmd))
    stamp = out + ".key"
    if not (os.path.exists(stamp) and open(stamp).read() == key and os.path.exists(out)):
        remove_stamp(stamp)
        code, text, err = run(build, cmd, cwd=os.path.join(work, "prepared"))
        if code != 0:
            sys.exit("TMalign failed on %s %s: %s" % (a.name, b.name, err))
        with open(out, "w") as f:
            f.write(text)
        with open(stamp, "w") as f:
            f.write(key)
    text = open(out).read()
    return text, parse_tmalign(text, out)


TM_PAIRS_HEADER = ("# name1\tname2\tlength1\tlength2\ttm1\ttm2\taligned\trmsd\tidentity"
                   "  (TM-align of name1 as Chain_1 against name2; tm1, tm2: TM-score normalised"
                   " by the length of name1, name2; aligned residue pairs, their RMSD in"
                   " angstroms, identical pairs / aligned pairs)")


def tm_sample(names, families, k):
    """The pairs of templates (a, b), a < b, of a table that grows linearly: each template
    gets k partners, half of them (rounded up) templates of its own family when it has a
    known one, the rest any others, drawn pseudo-randomly with a seed of its name (so the
    sample depends only on the set, not on its order or the number of jobs). A template
    may be in more than k pairs, being drawn by others; k >= len(names) - 1 gives every
    pair. families: {name: family or ""}."""
    names = sorted(names)
    if k >= len(names) - 1:
        return [(a, b) for i, a in enumerate(names) for b in names[i + 1:]]
    by_family = {}
    for n in names:
        if families.get(n):
            by_family.setdefault(families[n], []).append(n)
    pairs = set()
    for n in names:
        draw = random.Random(digest("tm-partners", n))
        kin = [m for m in by_family.get(families.get(n) or None, []) if m != n]
        chosen = set(draw.sample(kin, min(len(kin), (k + 1) // 2)))
        while len(chosen) < k:
            m = names[draw.randrange(len(names))]
            if m != n:
                chosen.add(m)
        pairs |= {(min(n, m), max(n, m)) for m in chosen}
    return sorted(pairs)


def tm_pairs(build, templates, queries, work, partners=0):
    """TM-align of pairs of templates (the first name sorts first): every pair, or with
    partners > 0 the sample of tm_sample; and of every example query (name1) against
    every template. Returns the rows of tm-pairs.tsv."""
    by_name = {t.name: t for t in templates}
    if partners > 0:
        jobs = [(by_name[a], by_name[b]) for a, b in
                tm_sample(list(by_name), {t.name: t.family for t in templates}, partners)]
    else:
        jobs = [(a, b) for i, a in enumerate(templates) for b in templates[i + 1:]]
    jobs += [(q, t) for q in queries for t in templates]
    jobs = shard_share(build, jobs)
    rows = []
    reports = parallel_map(build, lambda ab: tmalign(build, ab[0], ab[1], work), jobs)
    for k, ((a, b), (_, r)) in enumerate(zip(jobs, reports)):
        if (r.length1, r.length2) != (len(a.seq), len(b.seq)):
            sys.exit("TM-align read %d and %d residues of %s and %s, not %d and %d"
                     % (r.length1, r.length2, a.name, b.name, len(a.seq), len(b.seq)))
        rows.append("%s\t%s\t%d\t%d\t%.5f\t%.5f\t%d\t%.2f\t%.3f"
                    % (a.name, b.name, r.length1, r.length2, r.tm1, r.tm2,
                       r.aligned, r.rmsd, r.seqid))
        if (k + 1) % 500 == 0:
            log("tm-pairs: %d of %d" % (k + 1, len(jobs)))
    log("tm-pairs: %d pairs" % len(rows))
    return rows


def write_tm_pairs(repo, rows):
    write_lines(os.path.join(repo, "TPLlib", "tm-pairs.tsv"), [TM_PAIRS_HEADER] + rows)
