"""What a downloaded file must be: its sha256 when a --sha256 list names it, and the form
of its kind (archive, gzip, cluster file, FASTA, SCOPe's dir.cla and dir.des), UTF-8 text
where it is read as text."""

import hashlib
import os
import re

from korvane.common.errors import Refusal
from korvane.databases.archives import archive_problem, gzip_problem


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def text_line(raw, path, n):
    """Line n of a file, as bytes read, decoded; a byte that is not UTF-8 stops the run."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Refusal("%s line %d: not UTF-8 text (byte 0x%02x)" % (path, n, raw[e.start]))


def not_utf8(raw, n):
    try:
        raw.decode("utf-8")
        return None
    except UnicodeDecodeError as e:
        return "line %d: not UTF-8 text (byte 0x%02x)" % (n, raw[e.start])


def read_checksums(path):
    """{file name: sha256} of a sha256sum-format list."""
    sums = {}
    with open(path, "rb") as f:
        for n, raw in enumerate(f, 1):
            line = text_line(raw, path, n)
            if not line.strip() or line.startswith("#"):
                continue
            m = re.match(r"^([0-9a-fA-F]{64}) [ *](.+)$", line.rstrip("\r\n"))
            if not m:
                raise Refusal("%s line %d: not a sha256sum line (digest, two blanks, file name)" % (path, n))
            sums[os.path.basename(m.group(2))] = m.group(1).lower()
    return sums


def cluster_member(token):
    """(entry, entity) of a member of a cluster file, parsed on its last underscore
    (1ABC_1, AF_AFP12345F1_1, MA_ABCD1234_1), or None for a token of another form."""
    entry, _, entity = token.decode(errors="replace").rpartition("_") if isinstance(token, bytes) \
        else token.rpartition("_")
    return (entry, entity) if entry and entity.isdigit() else None


def cluster_file_problem(path):
    with open(path, "rb") as f:
        for n, line in enumerate(f, 1):
            problem = not_utf8(line, n) or (None if all(cluster_member(m) for m in line.split()) else
                                            "line %d: not a cluster of PDB entities (1ABC_1 ...)" % n)
            if problem:
                return problem
    return None


def classification_problem(path):
    found = False
    with open(path, "rb") as f:
        for n, line in enumerate(f, 1):
            problem = not_utf8(line, n)
            if problem:
                return problem
            found = found or (not line.startswith(b"#") and line.count(b"\t") >= 4)
    return None if found else "not a SCOPe dir.cla file"


def descriptions_problem(path):
    with open(path, "rb") as f:
        if not any(l.count(b"\t") >= 4 for l in f if not l.startswith(b"#")):
            return "not a SCOPe dir.des file"
    return None


def fasta_problem(path):
    with open(path, "rb") as f:
        return None if f.read(1) == b">" else "not a FASTA file"


def check_file(path, name, checksums):
    """Why the downloaded file is not what it should be, or None."""
    if name in checksums:
        got = sha256(path)
        if got != checksums[name]:
            return "checksum mismatch: sha256 %s, expected %s" % (got, checksums[name])
    if name.endswith((".tgz", ".tar.gz")):
        return archive_problem(path)
    if name.endswith(".cif.gz") or name.endswith(".txt.gz"):
        return gzip_problem(path, name)
    if name.startswith("clusters-by-entity-"):
        return cluster_file_problem(path)
    if name.endswith(".fa"):
        return fasta_problem(path)
    if name.startswith("dir.cla."):
        return classification_problem(path)
    if name.startswith("dir.des."):
        return descriptions_problem(path)
    return None
