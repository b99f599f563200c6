"""The cluster stage: a BLAST database of every chain's sequence, and clusters at the
build's identity by all-against-all blastp or by MMseqs2, one representative each, with the
description it is known by."""

import os
import shutil
import sys

from korvane.library.families import FAMILY_DESCRIPTIONS
from korvane.library.textfiles import fasta_text, write_fasta
from korvane.library.messages import log
from korvane.library.tools import cached_run, digest, require_shared_stage


def blast_db(build, chains, work):
    """BLAST database of all chain sequences; returns its path."""
    fasta = os.path.join(work, "blast", "all.fa")
    os.makedirs(os.path.dirname(fasta), exist_ok=True)
    records = [(c.name, c.seq) for c in chains]
    text = fasta_text(records)
    if not (os.path.exists(fasta) and open(fasta).read() == text):
        require_shared_stage(build, fasta)
        write_fasta(fasta, records)
    db = os.path.join(work, "blast", "all")
    # makeblastdb writes several DB.p* files; its stamp stands beside a name of their own
    code, err = cached_run(build, ["makeblastdb", "-in", fasta, "-dbtype", "prot", "-out", db],
                           digest(text, "makeblastdb"), [db + ".stamp"], shared=True)
    if code != 0:
        sys.exit("makeblastdb failed: " + err)
    return db


def identities(build, chains, db, work):
    """{(a, b): identical residues over the shorter chain} from all-against-all blastp."""
    out = os.path.join(work, "blast", "all_vs_all.tsv")
    fasta = db + ".fa"
    cmd = ["blastp", "-query", fasta, "-db", db, "-evalue", "1e-3", "-max_target_seqs", "10000",
           "-num_threads", "1", "-outfmt", "6 qseqid sseqid nident qlen slen", "-out", out]
    code, err = cached_run(build, cmd, digest(open(fasta).read(), " ".join(cmd)), [out], shared=True)
    if code != 0:
        sys.exit("blastp failed: " + err)
    ident = {}
    for line in open(out):
        q, s, n, ql, sl = line.split()
        v = int(n) / min(int(ql), int(sl))
        key = (min(q, s), max(q, s))
        ident[key] = max(ident.get(key, 0.0), v)
    return ident


def mmseqs_clusters(build, chains, db, work, mode, coverage):
    """{representative: [members]} by MMseqs2 (easy-cluster, or easy-linclust for mode
    "linclust") at the build's identity over the shorter chain and the coverage of both,
    greedy by length as the blastp clustering (--cluster-mode 2)."""
    fasta = db + ".fa"
    prefix = os.path.join(work, "mmseqs", "clusters")
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    tmp = os.path.join(work, "mmseqs", "tmp")
    out = prefix + "_cluster.tsv"
    cmd = ["mmseqs", "easy-" + ("linclust" if mode == "linclust" else "cluster"), fasta, prefix, tmp,
           "--min-seq-id", "%g" % build.settings.cluster_identity, "--seq-id-mode", "1", "-c", "%g" % coverage,
           "--cov-mode", "0", "--cluster-mode", "2", "--threads", str(build.settings.jobs), "-v", "1"]
    key = digest(open(fasta).read(), " ".join(cmd[:2] + cmd[5:]).replace(work, "WORK"))
    code, err = cached_run(build, cmd, key, [out], shared=True)
    if code != 0:
        sys.exit("mmseqs failed: " + err.strip())
    shutil.rmtree(tmp, ignore_errors=True)
    members = {}
    for line in open(out):
        rep_name, member = line.split()
        members.setdefault(rep_name, []).append(member)
    return members


def cluster_mmseqs(build, chains, members):
    """The representatives of MMseqs2's clusters: each cluster's longest chain (ties by
    name, as in the blastp clustering) with its members (by length and name, itself
    first) and the family of a member when its own is unknown."""
    by_name = {c.name: c for c in chains}
    reps = []
    for names in members.values():
        ordered = sorted(names, key=lambda n: (-len(by_name[n].seq), n))
        r = by_name[ordered[0]]
        r.members = ordered
        if not r.family:
            r.family = next((by_name[n].family for n in ordered if by_name[n].family), "")
        reps.append(r)
    reps.sort(key=lambda c: c.name)
    log("cluster: %d chains in %d clusters at >= %d%% identity (mmseqs)"
        % (len(chains), len(reps), round(100 * build.settings.cluster_identity)))
    return reps


def identity(ident, a, b):
    return ident.get((min(a, b), max(a, b)), 0.0)


def cluster(build, chains, ident):
    """Greedy clustering, longest chain first (ties by name): returns the representatives,
    each with its members."""
    reps = []
    for c in sorted(chains, key=lambda c: (-len(c.seq), c.name)):
        for r in reps:
            if identity(ident, r.name, c.name) >= build.settings.cluster_identity:
                r.members.append(c.name)
                if c.family and not r.family:
                    r.family = c.family
                break
        else:
            c.members = [c.name]
            reps.append(c)
    reps.sort(key=lambda c: c.name)
    log("cluster: %d chains in %d clusters at >= %d%% identity"
        % (len(chains), len(reps), round(100 * build.settings.cluster_identity)))
    return reps


def describe(reps, chains):
    """Sets each representative's description: its own molecule name, else that of the
    first cluster member that has one, else the name of its curated family, else its
    structure file's classification (HEADER, mmCIF keywords); led by the PDB id and chain
    when the file names its entry: "1abc A  HEMOGLOBIN ALPHA CHAIN". "-" when nothing is
    known."""
    by_name = {c.name: c for c in chains}
    for r in reps:
        names = [by_name[m].description for m in r.members if by_name[m].description]
        name = (r.description or (names[0] if names else "")
                or FAMILY_DESCRIPTIONS.get(r.family, "") or r.classification)
        entry = " ".join(p for p in (r.pdb_id, r.chain.strip()) if p) if r.pdb_id else ""
        r.description = "  ".join(p for p in (entry, name) if p) or "-"
