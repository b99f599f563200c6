"""The publish stage. The library is written into a staging directory and published
whole: one library directory of one's own is swapped with its staging directory in one
step (renameat2 RENAME_EXCHANGE), so a reader sees the old library or the new one, never a
mixture. The bundled data live in the source tree, which cannot be swapped: its
directories (TPLlib, data, examples, benchmark) are swapped one by one, with a journal from
which the next build finishes a publication that a kill interrupted. The build cache never
lives in the library. TPLlib/MANIFEST, the sha256 of every file, is written last."""

import ctypes
import dataclasses
import errno
import hashlib
import os
import re
import shutil
from typing import List, Optional

from korvane.common.files import write_atomically
from korvane.library.messages import fail, log, system_error
from korvane.library.tools import process_alive


LIBRARY_FILES = re.compile(r"(TPLlib/(INPUT/all/[^/]+\.inp|INPUT/list|INPUT/paths\.tmp|PDB/[^/]+\.pdb\.gz"
                           r"|sources\.tsv|seqdb\.fasta|tm-pairs\.tsv|build-report\.txt|VERSION|MANIFEST)"
                           r"|data/(dphipsiss_pred|blosum62\.qij|confidence\.params))")
BUNDLED_FILES = re.compile(r"(examples/queries/([^/]+\.inp|list|PDB/[^/]+\.pdb\.gz)"
                           r"|benchmark/(inp/[^/]+\.inp|TM/[^/]+\.tm|pairs|default\.weights))")
MANIFEST = "TPLlib/MANIFEST"
JOURNAL = "PUBLISHING"
AT_FDCWD, RENAME_EXCHANGE = -100, 2


@dataclasses.dataclass(frozen=True)
class PublishPlan:
    """Where a build writes and what it publishes (plan_library)."""
    target: str                  # the library directory
    staging: str                 # where the new library is written first
    units: Optional[List[str]]   # the directories published one by one; None: the target whole
    bundled: bool                # the bundled data (examples/ and benchmark/ too)
    only: bool                   # --only tm-pairs: two files rewritten, the rest carried over
    work: str                    # the build cache


def library_tops(bundled):
    """The top-level directories of a library (of the bundled data)."""
    return ["TPLlib", "data"] + (["examples", "benchmark"] if bundled else [])


def library_file(rel, bundled):
    """Whether rel (a path relative to the library directory) is a file the build writes."""
    return bool(LIBRARY_FILES.fullmatch(rel) or (bundled and BUNDLED_FILES.fullmatch(rel)))


def plan_library(settings):
    """Where the build writes and what it publishes.

    The target is replaced whole when it holds nothing but a library; the source tree, a
    mount point, and a directory holding files of the user's beside the library (or the
    cache) keep their other entries in place and get their library directories swapped one
    by one."""
    target = os.path.realpath(settings.out)
    if os.path.lexists(target) and not os.path.isdir(target):
        fail("tools/build-library: --out %s: not a directory" % settings.out)
    in_repo = os.path.realpath(settings.repo) == target
    bundled = not settings.from_files
    tops = library_tops(bundled)
    work = settings.work
    if work is None and not settings.from_files:
        work = "/tmp/korvane-library"
    elif work is None and in_repo:
        work = os.path.join(target, ".build-cache")
    elif work is None:
        work = target + ".build-cache"
        old = os.path.join(target, ".build-cache")      # where earlier builds kept it
        if os.path.isdir(old) and not os.path.lexists(work):
            try:
                os.rename(old, work)
            except OSError:
                pass
    work = os.path.realpath(work)
    units = ["TPLlib"] if settings.only else tops
    for unit in units:
        path = os.path.join(target, unit)
        if work == path or work.startswith(path + os.sep):
            fail("tools/build-library: the build cache %s is inside %s, which a build replaces whole: give "
                 "WORK outside it" % (work, path))
    whole = not (in_repo or os.path.ismount(target) or work.startswith(target + os.sep)
                 or foreign_entries(target, tops))
    return PublishPlan(target=target, bundled=bundled, only=bool(settings.only), work=work,
                       units=None if whole else units,
                       staging=(target + ".staging-%d" % os.getpid() if whole
                                else os.path.join(target, ".build-staging-%d" % os.getpid())))


def foreign_entries(target, tops):
    """The entries of the directory target that are no library's (its directories, an
    earlier build's cache)."""
    if not os.path.isdir(target):
        return []
    return [n for n in os.listdir(target) if n not in tops and n != ".build-cache"]


def remove_stale_staging(plan):
    """Removes the staging directories of builds that were killed (beside the library
    directory or in it), after finishing a publication one of them had begun."""
    target = plan.target
    if os.path.isdir(target):
        for name in sorted(os.listdir(target)):
            m = re.fullmatch(r"\.build-staging-(\d+)", name)
            if m and not process_alive(int(m.group(1))):
                finish_publishing(os.path.join(target, name), target)
                shutil.rmtree(os.path.join(target, name), ignore_errors=True)
    parent, base = os.path.split(target)
    if not os.path.isdir(parent):
        return
    for name in sorted(os.listdir(parent)):
        m = re.fullmatch(re.escape(base) + r"\.staging-(\d+)(-old)?", name)
        if not m or process_alive(int(m.group(1))):
            continue
        path = os.path.join(parent, name)
        if m.group(2) and not os.path.lexists(target):
            os.rename(path, target)      # killed between the two renames of publish_tree: the old library back
        else:
            shutil.rmtree(path, ignore_errors=True)


def stage_and_publish(plan, write):
    """write(staging directory), then the manifest, then the swap; returns what write
    returned. On any failure the staging directory is removed and the library is left
    as it was."""
    staging = plan.staging
    if os.path.lexists(staging):
        shutil.rmtree(staging)
    os.makedirs(staging)
    try:
        result = write(staging)
        carry_over(plan)
        write_manifest(staging, manifest_lines(library_view(plan), plan.bundled))
        sync_tree(staging)
    except OSError as e:
        shutil.rmtree(staging, ignore_errors=True)
        fail("tools/build-library: writing the library failed: %s; %s is as it was"
             % (system_error(e), plan.target))
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    try:
        publish(plan)
    except BaseException:
        if plan.units is None:     # (a journal stays for the next build to finish from)
            shutil.rmtree(staging, ignore_errors=True)
        raise
    return result


def library_view(plan):
    """{top-level directory: where its new files are}: the staging directory's, and for
    directories of the source tree that this build does not publish, the tree's own."""
    tops = library_tops(plan.bundled)
    units = plan.units
    return {t: os.path.join(plan.staging if units is None or t in units else plan.target, t) for t in tops}


def carry_over(plan):
    """Hard links into the staging directory the files of the published library that this
    build does not write: files of the user's beside the library, and for --only
    tm-pairs every file but the two it writes."""
    if plan.only:
        rewritten = {"TPLlib/tm-pairs.tsv", "TPLlib/sources.tsv", MANIFEST}
        keep = lambda rel: rel not in rewritten
    else:
        keep = lambda rel: not library_file(rel, plan.bundled)
    if plan.units is None:
        roots = [(plan.target, plan.staging, "")]
    else:
        roots = [(os.path.join(plan.target, u), os.path.join(plan.staging, u), u + "/") for u in plan.units]
    for src_root, dst_root, prefix in roots:
        if not os.path.isdir(src_root):
            continue
        for root, dirs, files in os.walk(src_root):
            rel_root = os.path.relpath(root, src_root)
            rel_root = "" if rel_root == "." else rel_root + "/"
            if not prefix and not rel_root:
                dirs[:] = [d for d in dirs if d != ".build-cache"]    # an earlier build's cache
            mounted = [d for d in dirs if os.path.ismount(os.path.join(root, d))]
            if mounted:
                fail("tools/build-library: %s is a mount point in the library, which a build replaces: "
                     "move it out" % os.path.join(root, mounted[0]))
            dst_dir = os.path.join(dst_root, rel_root)
            os.makedirs(dst_dir, exist_ok=True)
            for name in [d for d in dirs if os.path.islink(os.path.join(root, d))] + files:
                if name in dirs:
                    dirs.remove(name)
                rel = prefix + rel_root + name
                if keep(rel) and not os.path.lexists(os.path.join(dst_dir, name)):
                    link_entry(os.path.join(root, name), os.path.join(dst_dir, name))


def link_entry(src, dst):
    """dst as a second name of src (a copy where the file system has no hard links)."""
    if os.path.islink(src):
        os.symlink(os.readlink(src), dst)
        return
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def manifest_lines(view, bundled):
    """"<sha256>  <path>" of every file of the library (paths relative to the library
    directory, sorted), the manifest itself left out. view: {top-level directory: where
    its files are}."""
    found = []
    for top, where in view.items():
        for root, dirs, files in os.walk(where):
            for name in files:
                path = os.path.join(root, name)
                rel = top + "/" + os.path.relpath(path, where).replace(os.sep, "/")
                if rel != MANIFEST and library_file(rel, bundled) and os.path.isfile(path):
                    found.append((rel, path))
    return ["%s  %s" % (file_sha256(path), rel) for rel, path in sorted(found)]


def write_manifest(root, lines):
    """root/TPLlib/MANIFEST, whole or not at all."""
    path = os.path.join(root, MANIFEST)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_atomically(path, "".join(line + "\n" for line in lines))


def write_manifest_of(settings):
    """--write-manifest: TPLlib/MANIFEST of the library in --out from its files."""
    target = os.path.realpath(settings.out)
    if not os.path.isdir(os.path.join(target, "TPLlib")):
        fail("tools/build-library: %s: no library (no TPLlib directory)" % settings.out)
    bundled = target == os.path.realpath(settings.repo)
    tops = library_tops(bundled)
    write_manifest(target, manifest_lines({t: os.path.join(target, t) for t in tops}, bundled))


def sync_tree(root):
    """Every file and directory under root on disk (the swap then publishes data that a
    power cut cannot take back)."""
    for dirpath, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(dirpath, name)
            if not os.path.islink(path):
                fd = os.open(path, os.O_RDONLY)
                os.fsync(fd)
                os.close(fd)
        fd = os.open(dirpath, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)


def exchange(a, b):
    """Swaps the two paths in one step; False where the system or file system cannot."""
    renameat2 = getattr(ctypes.CDLL(None, use_errno=True), "renameat2", None)
    if renameat2 is None:
        return False
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    if renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    raise OSError(code, os.strerror(code), b)


def publish_tree(new, target):
    """new in the place of target; the old tree, if any, is then at new (to be removed)."""
    parent = os.path.dirname(target)
    os.makedirs(parent, exist_ok=True)
    if not os.path.lexists(target):
        os.rename(new, target)
    elif not exchange(new, target):
        old = new + "-old"
        os.rename(target, old)
        os.rename(new, target)
        os.rename(old, new)
    fd = os.open(parent, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


def publish(plan):
    """Puts the staged library in place: whole, or its directories one by one after a journal."""
    staging, target = plan.staging, plan.target
    if plan.units is None:
        publish_tree(staging, target)
    else:
        with open(os.path.join(staging, JOURNAL), "w") as f:
            f.write("".join(line + "\n" for line in
                            ["units " + " ".join(plan.units), "bundled %d" % plan.bundled]
                            + manifest_lines({u: os.path.join(staging, u) for u in plan.units},
                                             plan.bundled)))
            f.flush()
            os.fsync(f.fileno())
        for unit in plan.units:
            publish_tree(os.path.join(staging, unit), os.path.join(target, unit))
    shutil.rmtree(staging, ignore_errors=True)


def finish_publishing(staging, target):
    """Completes the publication of a killed build of the bundled data from its journal:
    each directory whose files are not yet the new ones is swapped with its staged one."""
    journal = os.path.join(staging, JOURNAL)
    if not os.path.isfile(journal):
        return
    lines = open(journal).read().splitlines()
    if len(lines) < 2 or not lines[0].startswith("units ") or not lines[1].startswith("bundled "):
        return
    bundled = lines[1] == "bundled 1"
    for unit in lines[0].split()[1:]:
        wanted = [l for l in lines[2:] if l[66:].startswith(unit + "/")]
        if manifest_lines({unit: os.path.join(target, unit)}, bundled) == wanted:
            continue
        staged = os.path.join(staging, unit)
        if os.path.isdir(staged) and manifest_lines({unit: staged}, bundled) == wanted:
            publish_tree(staged, os.path.join(target, unit))
            log("tools/build-library: finished the publication of %s of a killed build" % unit)
