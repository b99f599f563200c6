"""Archives and gzip files: the limits that tell a real download from a decompression bomb,
and unpacking an archive once, whole or not at all."""

import gzip
import os
import re
import shutil
import tarfile
import zlib

from korvane.common.errors import Refusal

# What a real set can need. gzip makes PDB, mmCIF and sequence files 3 to 8 times smaller
# (SCOPe's pdbstyle archives about 4.6 times); an archive or gzip file that unpacks to more
# than MAX_EXPANSION times its size, and to more than EXPANSION_FLOOR bytes, is refused
# as a decompression bomb, as is any one file of more than MAX_MEMBER bytes (the largest
# PDB entries' mmCIF files are a few hundred MB).
MAX_EXPANSION = 25
EXPANSION_FLOOR = 16 << 20
MAX_MEMBER = 4 << 30


class ArchiveTooLarge(Exception):
    pass


def unpack_limit(path):
    return max(MAX_EXPANSION * os.path.getsize(path), EXPANSION_FLOOR)


def too_large(path, unpacked, member):
    """Why an archive or gzip file that unpacks to `unpacked` bytes, of which `member` in
    one file, is no real download; or None."""
    if member > MAX_MEMBER:
        return "a file in it unpacks to more than %d bytes (no real one comes close)" % MAX_MEMBER
    if unpacked > unpack_limit(path):
        return ("unpacks to more than %d bytes, %d times its size (a real one to at most %d times)"
                % (unpack_limit(path), unpacked // max(1, os.path.getsize(path)), MAX_EXPANSION))
    return None


def archive_members(path):
    """The members of a tar.gz archive, read one after another without unpacking them; a
    sum of their sizes beyond what a real set needs stops the run (ArchiveTooLarge)."""
    unpacked = 0
    with tarfile.open(path, "r:gz") as t:
        for member in t:
            unpacked += member.size if member.isfile() else 0
            problem = too_large(path, unpacked, member.size if member.isfile() else 0)
            if problem:
                raise ArchiveTooLarge(problem)
            yield t, member


def archive_problem(path):
    """Why a downloaded tar.gz archive is damaged or too large, or None."""
    try:
        for _ in archive_members(path):
            pass
    except ArchiveTooLarge as e:
        return str(e)
    except (tarfile.TarError, OSError, EOFError, zlib.error) as e:
        return "damaged archive: %s" % e
    return None


def gzip_problem(path, name):
    """Why a downloaded gzip file is damaged or too large (an mmCIF one: not mmCIF), or
    None."""
    unpacked = 0
    try:
        with gzip.open(path, "rb") as f:
            head = f.read(5)
            for block in iter(lambda: f.read(1 << 20), b""):
                unpacked += len(block)
                problem = too_large(path, unpacked, unpacked)
                if problem:
                    return problem
    except (OSError, EOFError, zlib.error) as e:
        return "damaged gzip file: %s" % e
    if name.endswith(".cif.gz") and head != b"data_":
        return "not an mmCIF file"
    return None


def unpack(archive, cache):
    """The archive's files below cache/<archive name without .tgz>/, unpacked once
    (through a temporary directory, so a killed run leaves no half tree), one member
    streamed at a time; returns it."""
    target = os.path.join(cache, re.sub(r"\.(tgz|tar\.gz)$", "", os.path.basename(archive)))
    if os.path.isdir(target):
        return target
    tmp = target + ".unpacking"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    try:
        for t, member in archive_members(archive):
            parts = member.name.split("/")
            if member.name.startswith("/") or ".." in parts:
                raise Refusal("%s: unsafe path in the archive: %s" % (archive, member.name))
            if member.isdir():
                os.makedirs(os.path.join(tmp, member.name), exist_ok=True)
            elif member.isfile():
                dest = os.path.join(tmp, member.name)
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                with t.extractfile(member) as src, open(dest, "wb") as out:
                    shutil.copyfileobj(src, out, 1 << 20)
    except ArchiveTooLarge as e:
        shutil.rmtree(tmp, ignore_errors=True)
        raise Refusal("%s: %s; delete it to download it again" % (archive, e))
    except (tarfile.TarError, EOFError, zlib.error) as e:
        shutil.rmtree(tmp, ignore_errors=True)
        raise Refusal("%s: damaged archive: %s; delete it to download it again" % (archive, e))
    os.rename(tmp, target)
    return target
