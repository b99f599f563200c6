"""The profile stage: psiblast (an ASCII PSSM) and reprof for every representative,
against the chains' own sequences or the database the build is given."""

import os
import sys

from korvane.common.fieldtools import PSIBLAST_OPTIONS
from korvane.library.textfiles import write_fasta
from korvane.library.messages import log, skip
from korvane.library.tools import cached_run, digest, parallel_map, shard_share


def profile_db(build, option, own_db, work):
    """The BLAST database of the profiles: --db as given (a BLAST database, or a FASTA file
    made into one in the work directory once), else the chain sequences' own."""
    if not option:
        return own_db
    if not (os.path.isfile(option) and open(option, errors="replace").read(1) == ">"):
        return option
    st = os.stat(option)
    db = os.path.join(work, "blast", "profile-db")
    cmd = ["makeblastdb", "-in", option, "-dbtype", "prot", "-out", db]
    code, err = cached_run(build, cmd, digest(os.path.abspath(option), str(st.st_size), str(st.st_mtime)), [db],
                           shared=True)
    if code != 0:
        sys.exit("makeblastdb failed on %s: %s" % (option, err))
    return db


def profile(build, reps, db, work):
    """psiblast and reprof for each representative; sets pssm (or None) and reprof."""
    for sub in ("seq", "psiblast", "reprof"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    dbkey = db_key(db)
    reps = shard_share(build, reps)
    for i, c in enumerate(parallel_map(build, lambda c: profile_chain(build, c, db, dbkey, work), reps)):
        if c.pssm is None:
            skip(build, c.name, "psiblast wrote no PSSM: profile from the sequence alone")
        if (i + 1) % 20 == 0:
            log("profile: %d of %d" % (i + 1, len(reps)))
    log("profile: %d chains" % len(reps))


def db_key(db):
    """Identifies a BLAST database by its content: the FASTA file the build made it from,
    else (a database of the user's) its files' names, sizes and times."""
    if os.path.exists(db + ".fa"):
        return digest(open(db + ".fa").read())
    folder, base = os.path.split(os.path.abspath(db))
    files = sorted(f for f in os.listdir(folder or ".") if f.startswith(base + "."))
    if not files:
        sys.exit("no BLAST database %s (makeblastdb -dbtype prot makes one)" % db)
    stats = [(f, os.stat(os.path.join(folder, f))) for f in files]
    return digest(*["%s %d %d" % (f, st.st_size, st.st_mtime) for f, st in stats])


def profile_chain(build, c, db, dbkey, work):
    """psiblast and reprof for one chain; sets pssm (None without one), reprof,
    fasta and dssp, and returns the chain."""
    fasta = os.path.join(work, "seq", c.name + ".fasta")
    write_fasta(fasta, [(c.name, c.seq)])
    pssm = os.path.join(work, "psiblast", c.name + ".pssm")
    cmd = (["psiblast", "-query", fasta, "-db", db] + PSIBLAST_OPTIONS
           + ["-num_threads", "1", "-out_ascii_pssm", pssm, "-out", os.devnull])
    code, err = cached_run(build, cmd, digest(dbkey, c.seq, " ".join(cmd[4:])), [pssm])
    if code != 0:
        sys.exit("psiblast failed on %s: %s" % (c.name, err))
    c.pssm = pssm if os.path.exists(pssm) else None
    prof_in = c.pssm or fasta
    out = os.path.join(work, "reprof", c.name + ".reprof")
    cmd = ["reprof", "-i", prof_in, "-o", out]
    code, err = cached_run(build, cmd, digest(open(prof_in).read(), "reprof"), [out])
    if code != 0 or not os.path.exists(out):
        sys.exit("reprof failed on %s: %s" % (c.name, err))
    c.reprof = out
    c.fasta = fasta
    c.dssp = os.path.join(work, "dssp", c.name + ".dssp")
    return c
