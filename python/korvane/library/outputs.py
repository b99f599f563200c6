"""The library's other files: data/ (the bundled BLOSUM62 and calibration), the
templates' coordinates TPLlib/PDB/, the sequence database TPLlib/seqdb.fasta,
TPLlib/sources.tsv and TPLlib/build-report.txt."""

import gzip
import os
import shutil
import sys

from korvane.common.files import read_text
from korvane.common.residues import AMINO_ACIDS as THREE_TO_ONE
from korvane.library.textfiles import write_fasta, write_lines
from korvane.library.inputs import fresh_dir
from korvane.library.messages import printable
from korvane.library.prepare import pdb_text, prepared_residues
from korvane.library.settings import MIN_LENGTH


def copy_reference_files(repo, out):
    """The BLOSUM62 file and the confidence calibration of the bundled library."""
    for name in ("blosum62.qij", "confidence.params"):
        src, dst = os.path.join(repo, "data", name), os.path.join(out, "data", name)
        if os.path.abspath(src) != os.path.abspath(dst):
            shutil.copyfile(src, dst)


def write_coordinates(out_dir, chains, inp_dir, work):
    """Each chain's clean PDB file (the coordinates mkdssp read, work/prepared/<name>.pdb)
    as out_dir/<name>.pdb.gz, its elements taken from the atom names, checked residue by
    residue against the chain's .inp file in inp_dir. The gzip header holds no time and no
    file name, so a rebuild writes the same bytes."""
    fresh_dir(out_dir, r"\.pdb\.gz$")
    for c in chains:
        path = os.path.join(out_dir, c.name + ".pdb.gz")
        residues = prepared_residues(read_text(os.path.join(work, "prepared", c.name + ".pdb")))
        with open(path, "wb") as f:
            f.write(gzip.compress(pdb_text(c.name, residues, elements_from_names=True).encode(), mtime=0))
        check_coordinates(path, os.path.join(inp_dir, c.name + ".inp"))


def pdb_sequence(text):
    """One letter per residue of the ATOM records (X for an unknown residue name)."""
    letters, last = [], None
    for line in text.splitlines():
        if line.startswith("ATOM  ") and line[21:27] != last:
            last = line[21:27]
            letters.append(THREE_TO_ONE.get(line[17:20].strip(), "X"))
    return "".join(letters)


def check_coordinates(pdb_gz, inp):
    """Stops the build unless the coordinate file holds the .inp file's residues in order."""
    lines = open(inp).read().splitlines()
    nres, inp_seq = int(lines[0].split()[0]), lines[1].strip()
    coord_seq = pdb_sequence(read_text(pdb_gz))
    if nres != len(inp_seq) or coord_seq != inp_seq:
        first = next((i for i, (a, b) in enumerate(zip(coord_seq, inp_seq)) if a != b),
                     min(len(coord_seq), len(inp_seq)))
        sys.exit("%s and %s differ: %d and %d residues, first difference at residue %d"
                 % (pdb_gz, inp, len(coord_seq), nres, first + 1))


def write_sequence_db(repo, chains):
    """The sequences of every chain the library was built from: the psiblast database."""
    write_fasta(os.path.join(repo, "TPLlib", "seqdb.fasta"), [(c.name, c.seq) for c in chains])


SCOP_LEVELS = ["sccs", "class", "fold", "superfamily"]
SCOP_NAMES = ["fold name", "superfamily name", "family name"]


def write_sources(repo, templates, queries, classified=False):
    """TPLlib/sources.tsv; with a classification (--classification) seven more columns at
    the end: the chain's sccs, its class, fold and superfamily, and the names of its fold,
    superfamily and family ("-" when unknown)."""
    header = "# name\trole\tresidues\tfamily\tpackage\tfile\tchain\tcluster members\tdescription"
    rows = [header + ("\t" + "\t".join(SCOP_LEVELS + SCOP_NAMES) if classified else "")]
    for role, group in (("template", templates), ("query", queries)):
        for c in group:
            fields = [c.name, role, str(len(c.seq)), c.family or "-", c.package, c.source,
                      c.chain.strip() or "-", ",".join(c.members), c.description]
            if classified:
                fields += scop_levels(c.sccs) + list(c.scop_names or ["-"] * len(SCOP_NAMES))
            rows.append("\t".join(printable(field) for field in fields))
    write_lines(os.path.join(repo, "TPLlib", "sources.tsv"), rows)


def scop_levels(sccs):
    """[sccs, class, fold, superfamily] of a SCOP(e) concise classification string such
    as a.3.1.1; "-" for each when unknown."""
    parts = sccs.split(".")
    if len(parts) != 4:
        return ["-"] * 4
    return [sccs] + [".".join(parts[:n]) for n in (1, 2, 3)]


def method_lines(settings, rows):
    """How a library of one's own was clustered and how large its TM-align table is."""
    tool = {"blastp": "all-against-all blastp", "mmseqs": "MMseqs2 easy-cluster",
            "linclust": "MMseqs2 easy-linclust"}[settings.cluster]
    coverage = "" if settings.cluster == "blastp" else ", coverage %g%%" % settings.coverage
    lines = ["Clustering: %s%s." % (tool, coverage)]
    if rows is not None:
        sample = ("every pair" if not settings.tm_partners
                  else "a sample of %d partners per template" % settings.tm_partners)
        lines.append("TM-align table: %d pairs (%s)." % (len(rows), sample))
    return lines


def write_report(build, out, origin, templates, queries, pairs, stats, nchains, calibration=()):
    summary = [
        "Built by tools/build-library from " + origin + ".",
        "Chains of >= %d residues (first model, full backbone) accepted by mkdssp: %d." % (MIN_LENGTH, nchains),
        "Clusters at >= %d%% identity (one representative each): %d."
        % (round(100 * build.settings.cluster_identity), len(templates) + len(queries)),
    ]
    line = "Templates: %d (%d residues)." % (len(templates), sum(len(c.seq) for c in templates))
    if queries:
        line += " Example queries: %d (%s)." % (len(queries), " ".join(c.name for c in queries))
    summary.append(line)
    if pairs:
        fams = sorted({f for f, *_ in pairs})
        summary.append("Benchmark pairs: %d (%s)." % (len(pairs), ", ".join(
            "%s %d" % (f, sum(1 for p in pairs if p[0] == f)) for f in fams)))
    if stats:
        summary.append("korvane_mkpredlib: " + " ".join(stats.split()))
    summary += list(calibration)
    if build.splits:
        summary.append("Split at chain breaks %d:" % len(build.splits))
        summary += ["  %s: %s: %s" % s for s in build.splits]
    summary.append("Skipped %d:" % len(build.skipped))
    summary += ["  %s: %s" % s for s in build.skipped]
    write_lines(os.path.join(out, "TPLlib", "build-report.txt"), summary)
    return summary
