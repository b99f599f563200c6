"""The sequence database of the profiles: a BLAST protein database as it is, or one made
once from a FASTA file into the cache (keyed by its content), and what changes with it."""

import fcntl
import os

from korvane.common.errors import Refusal
from korvane.common.files import TEMPORARY, digest, read_data, remove_path, remove_temporaries
from korvane.common.formats import BLANKS, lines_of
from korvane.common.installation import cache_dir, find_external
from korvane.common.locks import FileLock
from korvane.common.processes import run
from korvane.common.text import shown
from korvane.search.queries import safe_name


def is_blast_db(path):
    return any(os.path.exists(path + ext) for ext in (".pin", ".pal", ".00.pin"))


def remove_stale_databases(folder):
    """Half-made databases (<target>.part.<pid>) of killed runs: those of a target whose lock
    no run holds."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for target in {n.rsplit(".part.", 1)[0] for n in names if TEMPORARY.fullmatch(n)}:
        try:
            fd = os.open(os.path.join(folder, target + ".lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            remove_temporaries(folder, target + ".")
        except OSError:
            pass                    # a live run is making it
        finally:
            os.close(fd)


def blast_db_from_fasta(fasta, progress):
    """The BLAST database of a FASTA file, made once into the cache (keyed by its content)."""
    content = read_data(fasta)
    if not content.lstrip().startswith(b">"):
        raise Refusal("--db %s: not a FASTA file nor a BLAST protein database" % shown(fasta))
    stem = safe_name(os.path.basename(fasta).rsplit(".", 1)[0])
    folder = os.path.join(cache_dir(), "blastdb")
    target = os.path.join(folder, "%s-%s" % (stem, digest(content)[:16]))
    db = os.path.join(target, stem)
    remove_stale_databases(folder)
    if is_blast_db(db):
        return db
    os.makedirs(folder, exist_ok=True)

    def waiting(process):
        return "waiting for another korvane-search run%s to finish making the BLAST database of %s" % (
            process, shown(fasta))
    with FileLock(target + ".lock", progress.note, waiting):
        if is_blast_db(db):
            return db
        remove_temporaries(folder, os.path.basename(target) + ".")
        progress.show("making the BLAST database of %s" % shown(fasta))
        tmp = "%s.part.%d" % (target, os.getpid())
        try:
            os.makedirs(tmp)
            # From standard input into the private directory: makeblastdb splits -in and -out
            # at blanks, and the paths may hold some.
            code, _, err = run([find_external("makeblastdb"), "-in", "-", "-dbtype", "prot", "-title", stem,
                                "-out", stem], cwd=tmp, data=content)
            if code != 0:
                raise Refusal("makeblastdb failed on %s: %s"
                              % (shown(fasta), "\n".join(shown(line) for line in lines_of(err.strip()))))
            if os.path.lexists(target):     # not a whole database (is_blast_db above)
                remove_path(target)
            os.rename(tmp, target)
        finally:
            remove_path(tmp)
    return db


def blast_db_identity(db):
    """Changes whenever a file of the BLAST database changes."""
    folder, stem = os.path.split(db)
    return digest(db, [(f, os.stat(os.path.join(folder, f)).st_mtime_ns)
                       for f in sorted(os.listdir(folder)) if f.startswith(stem + ".")])


def sequence_db(option, lib, progress):
    """(BLAST database path, identity) of --db, else of the library's TPLlib/seqdb.fasta."""
    path = option or os.path.join(lib, "TPLlib", "seqdb.fasta")
    if option and is_blast_db(option):
        db = os.path.abspath(option)
        return db, blast_db_identity(db)
    if not os.path.isfile(path):
        raise Refusal("sequence database %s not found (a FASTA file or a BLAST database; --db)" % shown(path))
    return blast_db_from_fasta(path, progress), digest(read_data(path))


def blast_db_argument(db):
    """(working directory, -db value) of a psiblast run: BLAST splits database paths at blanks,
    so it runs in the database's directory with the database's name alone (which makeblastdb
    never makes with a blank)."""
    folder, stem = os.path.split(db)
    if any(c in stem for c in BLANKS + "\n"):
        raise Refusal("--db %s: BLAST cannot open a database whose name holds a blank; make it again "
                      "under a name without one (makeblastdb -out)" % shown(db))
    return folder, stem
