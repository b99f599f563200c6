"""The template pack the scans read: the library's own, else one made once into the cache
and made again when a scan finds it unusable; "off" (the scans read the .inp files) when
the cache cannot take one."""

import dataclasses
import os
import re

from korvane.common.errors import Refusal
from korvane.common.files import digest, remove_path
from korvane.common.formats import lines_of
from korvane.common.installation import cache_dir
from korvane.common.locks import FileLock
from korvane.common.processes import run
from korvane.common.text import shown
from korvane.search.queries import safe_name


@dataclasses.dataclass
class TemplatePack:
    """The pack of a run: its path or "off", its time when the run took it (a pack made again
    by another run is not removed), the reason a scan gave for not using it, and whether
    this run made it again once already."""
    path: str = "off"
    made: int = None
    unusable: str = None
    remade: bool = False


def own_pack(library):
    return os.path.join(library, "TPLlib", "INPUT", "all", "templates.kpack")


def packing_note(library):
    """The note of a run that waits while another packs the library."""
    return lambda process: "waiting for another korvane-search run%s to finish packing %s" % (process, shown(library))


def template_pack(search, progress):
    """The template pack the scan reads: the library's own TPLlib/INPUT/all/templates.kpack,
    else one made once into the cache, keyed by the library's place and identity (never
    written into the library); "off" (the scans read the .inp files) when the cache cannot
    take it."""
    own = own_pack(search.library)
    if os.path.isfile(own):
        return own
    folder, pack = cached_pack(search)
    if os.path.isfile(pack):
        return pack
    try:
        make_cached_pack(search, progress, folder, pack)
    except CacheUnusable as e:
        progress.note("%s: the scans read the library's .inp files" % e)
        return "off"
    return pack


class CacheUnusable(Exception):
    """The cache cannot take a template pack (unwritable, full, or the packing failed)."""


def cached_pack(search):
    """(folder, path) of the library's pack in the cache: <name>-<place>-<version>.kpack, the
    place told by the library's path, so that libraries of one name in other directories, or
    of names that begin alike, keep packs of their own."""
    folder = os.path.join(cache_dir(), "packs")
    return folder, os.path.join(folder, "%s%s.kpack" % (pack_prefix(search), search.library_id[:16]))


def pack_prefix(search):
    return "%s-%s-" % (safe_name(os.path.basename(search.library)), digest(os.path.abspath(search.library))[:8])


def make_cached_pack(search, progress, folder, pack):
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise CacheUnusable("cannot make %s: %s" % (shown(folder), e.strerror or e))
    lock = FileLock(pack + ".lock", progress.note, packing_note(search.library))
    try:
        lock.__enter__()
    except Refusal as e:
        raise CacheUnusable(str(e))
    try:
        if os.path.isfile(pack):
            return
        progress.show("packing the template library %s" % shown(search.library))
        code, _, err = run([search.programs.korvane_mkpack, "-o", pack],
                           env=dict(os.environ, KORVANEDIR=search.library))
        if code != 0:
            raise CacheUnusable("korvane_mkpack failed on %s: %s"
                                % (shown(search.library), " ".join(shown(line) for line in lines_of(err.strip()))))
        remove_other_versions(search, folder, pack)
    finally:
        lock.release()


def remove_other_versions(search, folder, pack):
    """The packs of earlier versions of this library (a mapped pack outlives its unlinking),
    and those of the naming before the place was in it, which no run reads any more."""
    mine = re.compile(re.escape(pack_prefix(search)) + "[0-9a-f]{16}\\.kpack")
    unplaced = re.compile(re.escape(safe_name(os.path.basename(search.library))) + "-[0-9a-f]{16}\\.kpack")
    for old in os.listdir(folder):
        if (mine.fullmatch(old) or unplaced.fullmatch(old)) and os.path.join(folder, old) != pack:
            remove_path(os.path.join(folder, old))


# What a scan says of a template pack it cannot use.
PACK_NOT_USED = re.compile(r"template pack (.*) not used \((.*)\); reading the \.inp files")


def screen_pack_warning(search, err):
    """err without the scan's warning that the cache's pack is not usable; search.pack.unusable
    then holds the reason, and the pack is made again after the scan."""
    if search.pack.path in ("off", own_pack(search.library)):
        return err
    kept = []
    for line in lines_of(err):
        m = PACK_NOT_USED.fullmatch(line)
        if m and m.group(1) == search.pack.path:
            search.pack.unusable = m.group(2)
        else:
            kept.append(line + "\n")
    return "".join(kept)


def remake_bad_pack(search):
    """Replaces the cache's pack that the scan found unusable, for this run's later queries and
    every later run; the scans of this run read the .inp files when that fails."""
    pack, reason = search.pack, search.pack.unusable
    if reason is None:
        return
    pack.unusable = None
    progress = search.progress
    if pack.remade:      # a pack just made and still not usable: not again and again
        progress.note("the template pack %s in the cache was not usable (%s): the scans read the library's "
                      ".inp files" % (shown(pack.path), shown(reason)))
        pack.path, pack.made = "off", None
        return
    pack.remade = True
    progress.note("the template pack %s in the cache was not usable (%s): making it again"
                  % (shown(pack.path), shown(reason)))
    try:
        with FileLock(pack.path + ".lock", progress.note, packing_note(search.library)):
            if os.path.isfile(pack.path) and os.stat(pack.path).st_mtime_ns == pack.made:
                remove_path(pack.path)
        pack.path = template_pack(search, progress)
    except (Refusal, OSError) as e:
        progress.note("%s: the scans read the library's .inp files" % (e if isinstance(e, Refusal) else
                                                                         shown(e.strerror or e)))
        pack.path = "off"
    pack.made = pack_time(pack.path)


def pack_time(pack):
    try:
        return os.stat(pack).st_mtime_ns
    except OSError:
        return None
