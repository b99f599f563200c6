"""Builds a korvane library: korvane's bundled data from real structures shipped by Debian
packages, or a library of one's own from any PDB/mmCIF files (--structures, --structure-list).

Stages (each caches its raw tool output in the work directory, keyed by its inputs):
  collect   protein chains of >= MIN_LENGTH residues, first model, from every
            coordinate file (PDB, mmCIF, PQR or PDBQT, gzipped or not) of the structure
            packages or of the structure files named
  prepare   one clean PDB file per chain, checked by mkdssp
  cluster   BLAST database of all chain sequences, all-against-all blastp (or MMseqs2,
            --cluster mmseqs|linclust, at --coverage), one representative per cluster at
            >= 95% identity (--identity)
  profile   psiblast (ASCII PSSM; against the chain sequences, or --db) and reprof for
            every representative
  inputs    korvane_mkinp: templates (and, for the bundled data, example queries)
  library   TPLlib/INPUT/, data/dphipsiss_pred (korvane_mkpredlib), data/blosum62.qij and
            data/confidence.params (copies of the bundled ones); TPLlib/PDB/<template>.pdb.gz,
            the clean chains mkdssp read (checked against the .inp residues);
            TPLlib/seqdb.fasta, the sequences of every chain (the psiblast database of the
            build); TPLlib/sources.tsv, TPLlib/build-report.txt; for the bundled data also
            examples/ (with examples/queries/PDB/) and benchmark/
  benchmark bundled data: pairs of one family, identity < 40%, TM-score >= 0.5, with
            TM-align reports
  tm-pairs  TM-align of every pair of templates (or of a sample, --tm-partners K: K
            partners per template, half of them of its family) and of every example query
            against every template: TPLlib/tm-pairs.tsv, the structure-based truth of the
            library (same fold: TM-score normalised by the query >= 0.5); --no-tm-pairs
            leaves it out
  publish   the library is written into a staging directory, TPLlib/MANIFEST (the sha256 of
            every file) last, and put in place whole (see "staging and publishing" below)

Every representative of one's own structures becomes a template (no example queries, no
benchmark set).

"--only tm-pairs" runs collect, prepare, cluster and tm-pairs and writes only
TPLlib/tm-pairs.tsv and TPLlib/sources.tsv (no profiles, nothing else rewritten).

The Python standard library and gemmi (python3-gemmi: mmCIF files, korvane/common/structures.py)
are used. Everything is processed in sorted order, so the same inputs and tools give the
same output, whatever the number of --jobs.
"""

import argparse
import os
import re
import shutil
import sys
import traceback

from korvane.common.errors import Refusal
from korvane.common.installation import program_dir
from korvane.library.messages import printable, system_error
from korvane.library.pipeline import build_library
from korvane.library.publish import write_manifest_of
from korvane.library.settings import CLUSTER_IDENTITY, LibrarySettings


def parse_settings(argv, program_dir):
    """The settings of the command line argv; program_dir: where the program runs from."""
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--repo", required=True, help="korvane's bundled data, an installation directory (data/blosum62.qij, "
                    "data/confidence.params; share/korvane of the source tree)")
    ap.add_argument("--out", help="directory to write the library into (default: --repo, the bundled library)")
    ap.add_argument("--work", help="cache of the tools' outputs (default: DIR.build-cache beside --out DIR "
                                   "for one's own structures, /tmp/korvane-library for the bundled data)")
    ap.add_argument("--build", help="directory holding korvane_mkinp and korvane_mkpredlib")
    ap.add_argument("--structures", nargs="+", default=[], metavar="PATH",
                    help="structure files or directories (searched recursively for .pdb, .ent, .cif, .pqr, .pdbqt, "
                         "gzipped or not) in place of the Debian packages")
    ap.add_argument("--structure-list", action="append", default=[], metavar="FILE",
                    help="a file naming structure files or directories, one per line")
    ap.add_argument("--domains", action="store_true",
                    help="each structure file is one domain (SCOP/ASTRAL pdbstyle files): all its chains, in file "
                         "order or in the order of a structure list line's chains, make one template named after "
                         "the file without its extensions (d1abca_, d1abc.1)")
    ap.add_argument("--db", help="BLAST protein database or FASTA file for the profiles (default: the "
                                 "sequences of every chain of the build, written as TPLlib/seqdb.fasta)")
    ap.add_argument("--identity", type=float, default=100 * CLUSTER_IDENTITY,
                    help="cluster at this %% sequence identity (default %(default)g)")
    ap.add_argument("--cluster", choices=["blastp", "mmseqs", "linclust"], default="blastp",
                    help="clustering: all-against-all blastp (default; its cost grows with the square of the "
                         "number of chains), MMseqs2 easy-cluster, or MMseqs2 easy-linclust (linear time)")
    ap.add_argument("--coverage", type=float, default=80,
                    help="with MMseqs2: the %% of both chains the alignment must cover (default %(default)g)")
    ap.add_argument("--jobs", type=int, default=1, help="tool runs at a time (default 1)")
    ap.add_argument("--classification", metavar="FILE",
                    help="tab-separated structure file name (without directory and extensions, a SCOPe sid), "
                         "its sccs (a.1.1.1), optionally a description and the names of its fold, superfamily and "
                         "family: adds the columns sccs, class, fold, superfamily, fold name, superfamily name and "
                         "family name to TPLlib/sources.tsv and fills its family column")
    ap.add_argument("--version-file", metavar="FILE", help="copied into the library as TPLlib/VERSION")
    ap.add_argument("--tm-partners", type=int, default=0, metavar="K",
                    help="TM-align table of a sample: K partners per template, half of them (rounded up) of its "
                         "own family when known (sources.tsv family, the SCOPe family with --classification), "
                         "so the table grows linearly (default 0: every pair)")
    ap.add_argument("--recalibrate", action="store_true",
                    help="fit the library's own data/confidence.params with tools/fit-confidence on its "
                         "classification (with --classification: the same superfamily right, another fold wrong) "
                         "and its TM-align table, scanning every template against the templates the prefilter keeps "
                         "(the cost grows with templates x kept templates), its cross-validated figures in "
                         "TPLlib/build-report.txt; without it, or when the fit fails, the bundled calibration")
    ap.add_argument("--no-tm-pairs", action="store_true",
                    help="leave out TPLlib/tm-pairs.tsv (TM-align of every pair of templates)")
    ap.add_argument("--shard", metavar="I/N",
                    help="do only the I-th of every N profiles and TM-align pairs (I from 1 to N) into the cache "
                         "and stop: the tasks of a job array, after one run of the same build with --stop-after "
                         "cluster; then the same build without --shard publishes the library (one's own "
                         "structures only)")
    ap.add_argument("--stop-after", choices=["collect", "prepare", "cluster", "profile", "benchmark"], default=None)
    ap.add_argument("--only", choices=["tm-pairs"], default=None,
                    help="run only this stage (and what it needs) and write only its files")
    ap.add_argument("--write-manifest", action="store_true",
                    help="only write TPLlib/MANIFEST (sha256sum -c format) of the library in --out (default "
                         "--repo, the bundled library) from its files as they are")
    args = ap.parse_args(argv)
    args.out = args.out or args.repo
    args.from_files = bool(args.structures or args.structure_list)
    if not args.write_manifest and not args.build:
        ap.error("the following arguments are required: --build")
    if args.recalibrate and not (args.structures or args.structure_list):
        ap.error("--recalibrate: the bundled calibration is fitted with tools/fit-confidence")
    if args.tm_partners and not (args.structures or args.structure_list):
        ap.error("--tm-partners: the bundled library's TM-align table is complete")
    if args.tm_partners < 0:
        ap.error("--tm-partners takes 0 (every pair) or more")
    if args.cluster != "blastp" and not (args.structures or args.structure_list):
        ap.error("--cluster %s: the bundled data are clustered with blastp" % args.cluster)
    if args.shard is not None:
        m = re.fullmatch(r"([0-9]+)/([0-9]+)", args.shard)
        if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
            ap.error("--shard takes I/N with 1 <= I <= N, not %s" % args.shard)
        if not args.from_files:
            ap.error("--shard: for a library of one's own structures (the bundled data are built whole)")
        if args.stop_after or args.only or args.recalibrate:
            ap.error("--shard: not with --stop-after, --only or --recalibrate")
        args.shard = (int(m.group(1)), int(m.group(2)))
    return LibrarySettings(
        repo=args.repo, out=args.out, work=args.work, build_dir=args.build, structures=tuple(args.structures),
        structure_lists=tuple(args.structure_list), domains=args.domains, db=args.db, identity=args.identity,
        cluster=args.cluster, coverage=args.coverage, jobs=max(1, args.jobs), classification=args.classification,
        version_file=args.version_file, tm_partners=args.tm_partners, recalibrate=args.recalibrate,
        no_tm_pairs=args.no_tm_pairs, shard=args.shard, stop_after=args.stop_after, only=args.only,
        write_manifest=args.write_manifest, program_dir=program_dir)


TOOL_PACKAGES = [("mkdssp", "dssp"), ("makeblastdb", "ncbi-blast+"), ("blastp", "ncbi-blast+"),
                 ("psiblast", "ncbi-blast+"), ("reprof", "reprof"), ("TMalign", "tm-align")]


def require_tools(settings):
    """Stops unless every program the build runs is found, naming the Debian package."""
    needed = [(t, p) for t, p in TOOL_PACKAGES if not (t == "TMalign" and settings.no_tm_pairs)
              and not (t == "blastp" and settings.cluster != "blastp")]
    if settings.cluster != "blastp":
        needed.append(("mmseqs", "mmseqs2"))
    missing = ["%s (Debian package %s)" % (t, p) for t, p in needed if not shutil.which(t)]
    for prog in ("korvane_mkinp", "korvane_mkpredlib"):
        if not os.access(os.path.join(settings.build_dir, prog), os.X_OK):
            missing.append("%s in %s (build korvane first)" % (prog, settings.build_dir))
    if missing:
        sys.exit("missing programs: " + ", ".join(missing)
                 + "; dev/install-field-tools installs the Debian packages")


def main(argv):
    """Runs build_library.py with the arguments argv; every failure of the system (a full
    disk, a permission, a vanished file) is told in one line instead of a traceback."""
    try:
        settings = parse_settings(argv, program_dir(sys.argv[0]))
        if settings.write_manifest:
            return write_manifest_of(settings)
        require_tools(settings)
        return build_library(settings)
    except Refusal as e:
        sys.exit(printable(str(e)))
    except KeyboardInterrupt:
        sys.exit(130)
    except OSError as e:
        sys.exit(printable("tools/build-library: " + system_error(e)))
    except Exception as e:      # a fault of this program: one line, and where to look
        sys.exit(printable("tools/build-library: unexpected %s: %s (at %s)"
                           % (type(e).__name__, e, " < ".join("%s:%d" % (f.name, f.lineno) for f in
                                                               reversed(traceback.extract_tb(e.__traceback__)[-3:])))))
