"""A PDB set: the PDB's sequence clusters, the representatives' mmCIF entries fetched
--jobs at a time (a cluster whose entry the PDB no longer serves falls to its next PDB
entity), each template the representative entity's first chain, and the protein chains of
pdb_seqres.txt for the profiles."""

import concurrent.futures
import gzip
import os
import re

from korvane.common.errors import Refusal
from korvane.common.files import read_text, temporary_name, write_atomically
from korvane.common.structures import StructureError, cif_block, cif_rows
from korvane.databases.checks import cluster_member, read_checksums, text_line
from korvane.databases.downloads import download
from korvane.databases.messages import PROGRAM, log
from korvane.databases.sources import URLS

PDB_ENTRY = re.compile(r"^[0-9][0-9A-Za-z]{3}$")


def pdb_clusters(path, first):
    """[(line number, [(entry id, entity id), ...])] of the clusters of an RCSB
    clusters-by-entity file that hold a PDB entity, in the file's order, each with its PDB
    entities in the line's order (computed models such as AF_... and MA_... left out); the
    first `first` of them (0: all). Also returns the number of computed models left out."""
    clusters, models = [], 0
    with open(path, "rb") as f:
        for n, raw in enumerate(f, 1):
            members = []
            for token in text_line(raw, path, n).split():
                member = cluster_member(token)
                if member is None:
                    raise Refusal("%s line %d: not a cluster of PDB entities (1ABC_1 ...): %s" % (path, n, token))
                if PDB_ENTRY.match(member[0]):
                    members.append((member[0].upper(), member[1]))
                else:
                    models += 1
            if members:
                clusters.append((n, members))
                if first and len(clusters) == first:
                    break
    return clusters, models


def download_entries(ids, cache, opts, checksums):
    """{entry id: its mmCIF file in cache/entries/, or None when the PDB does not serve
    it}, fetched --jobs at a time."""
    folder = os.path.join(cache, "entries")
    os.makedirs(folder, exist_ok=True)
    urls = [URLS["pdb-entry"].format(id=i) for i in ids]
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(opts.jobs)) as pool:
        paths = list(pool.map(lambda u: download(u, folder, opts, checksums, quiet=True, missing_ok=True), urls))
    return dict(zip(ids, paths))


def entity_chain(cif_path, entity):
    """The first chain (pdbx_strand_id) of the entity in an mmCIF file, or None (also for a
    file that is not mmCIF)."""
    try:
        rows = cif_rows(cif_block(read_text(cif_path)), "entity_poly")
    except StructureError:
        return None
    for row in rows:
        if row.get("entity_id") == entity:
            chains = [c for c in row.get("pdbx_strand_id", "").split(",") if c.strip()]
            return chains[0].strip() if chains else None
    return None


def protein_sequences(seqres_gz, out):
    """The protein chains of the PDB's pdb_seqres.txt.gz as a FASTA file (once)."""
    if os.path.exists(out):
        return out
    tmp = temporary_name(out)       # the tasks of a job array may write it at once
    with gzip.open(seqres_gz, "rt", errors="replace") as f, open(tmp, "w") as o:
        keep = False
        for line in f:
            if line.startswith(">"):
                keep = " mol:protein " in line
            if keep:
                o.write(line)
    os.replace(tmp, out)
    return out


def choose_representatives(clusters, cache, opts, checksums):
    """[(entry's mmCIF file, chain)] of each cluster's template, {entry id: file} of the
    entries fetched and the lines that say what was skipped: a cluster's template is its
    first PDB entity whose entry the PDB serves (an obsolete or withdrawn one gives 404)
    and has the entity's polymer chain; else its next PDB entity, and so on."""
    chosen, entries, skipped = {}, {}, []
    turn = {n: 0 for n, _ in clusters}
    members = dict(clusters)
    pending = [n for n, _ in clusters]
    first_round = True
    while pending:
        ids = sorted({members[n][turn[n]][0] for n in pending} - set(entries))
        if first_round:
            log("%s: %d clusters, %d entries to fetch" % (PROGRAM, len(clusters), len(ids)))
            first_round = False
        entries.update(download_entries(ids, cache, opts, checksums))
        still = []
        for n in pending:
            entry, entity = members[n][turn[n]]
            chain = entity_chain(entries[entry], entity) if entries[entry] else None
            if chain is not None:
                chosen[n] = (entries[entry], chain)
                continue
            why = ("the PDB does not serve its entry (obsolete or withdrawn)" if entries[entry] is None else
                   "no polymer chain of entity %s in %s" % (entity, os.path.basename(entries[entry])))
            turn[n] += 1
            if turn[n] < len(members[n]):
                skipped.append("%s_%s (cluster of line %d): %s; %s_%s taken instead"
                               % (entry, entity, n, why, *members[n][turn[n]]))
                still.append(n)
            else:
                skipped.append("%s_%s (cluster of line %d): %s; the cluster has no other PDB entity, "
                               "left out" % (entry, entity, n, why))
        pending = still
    for line in skipped:
        log("%s: skipped %s" % (PROGRAM, line))
    return [chosen[n] for n, _ in clusters if n in chosen], {e: p for e, p in entries.items() if p}, skipped


def prepare_pdb(s, opts, files, cache):
    """Downloads the representatives' entries and writes the structure list (path, tab,
    chain); returns its path, the entries' files and what was skipped."""
    clusters, models = pdb_clusters(files[s.clusters], int(opts.first))
    if models:
        log("%s: %d computed model%s (AF_..., MA_...) in these clusters, left out"
            % (PROGRAM, models, "" if models == 1 else "s"))
    checksums = read_checksums(opts.sha256) if opts.sha256 else {}
    templates, entries, skipped = choose_representatives(clusters, cache, opts, checksums)
    listing = os.path.join(cache, "structures.list")
    write_atomically(listing, "".join("%s\t%s\n" % t for t in templates))
    return listing, entries, skipped
