"""A template library's layout: the files that make one (TPLlib/INPUT/list and all/, data/),
its MANIFEST check, its identity (which changes whenever a file the scan reads changes), its
template count, classification (TPLlib/sources.tsv) and release (TPLlib/VERSION)."""

import os
import re
import stat

from korvane.common import formats
from korvane.common.errors import Refusal
from korvane.common.files import digest, read_data, read_library_text
from korvane.common.formats import BLANKS, lines_of, words_of
from korvane.common.text import shown

# What a directory needs to be a template library.
LIBRARY_FILES = ("TPLlib/INPUT/list", "TPLlib/INPUT/all", "data/dphipsiss_pred", "data/blosum62.qij",
                 "data/confidence.params")
# The data files the scan reads besides the templates.
DATA_FILES = ["data/dphipsiss_pred", "data/blosum62.qij", "data/confidence.params"]

MANIFEST_LINE = re.compile(r"(\\?)[0-9a-fA-F]{64} [ *](.+)")


def manifest_paths(text, label):
    """The paths of a sha256sum listing (lines '<64 hex>  <path>'; a leading backslash marks a
    path with \\\\ and \\n escapes)."""
    paths = []
    for number, line in enumerate(lines_of(text), start=1):
        if not line.strip(BLANKS):
            continue
        m = MANIFEST_LINE.fullmatch(line)
        if m is None:
            raise Refusal("%s line %d: expected '<sha256>  <path>', got '%s'" % (label, number, shown(line[:80])))
        path = m.group(2)
        if m.group(1):
            path = re.sub(r"\\(.)", lambda e: {"n": "\n", "r": "\r"}.get(e.group(1), e.group(1)), path)
        paths.append(path)
    return paths


def library_manifest(lib):
    """The content of TPLlib/MANIFEST, None without one; refuses a library missing a listed file."""
    path = os.path.join(lib, "TPLlib", "MANIFEST")
    if not os.path.lexists(path):
        return None
    content = read_data(path)
    for rel in manifest_paths(content.decode("utf-8", "surrogateescape"), "%s/TPLlib/MANIFEST" % shown(lib)):
        try:
            regular = stat.S_ISREG(os.stat(os.path.join(lib, rel)).st_mode)
        except (OSError, ValueError):
            regular = False
        if not regular:
            raise Refusal("library %s is incomplete: %s (listed in TPLlib/MANIFEST) is missing; rebuild it "
                          "with tools/build-library" % (shown(lib), shown(rel)))
    return content


def check_library(lib):
    """(the library's absolute path, its manifest or None); a Refusal for a directory that is
    not a whole template library."""
    lib = os.path.abspath(lib)
    manifest = library_manifest(lib)
    for rel in LIBRARY_FILES:
        if not os.path.exists(os.path.join(lib, rel)):
            raise Refusal("%s is not a template library: %s is missing" % (shown(lib), rel))
    return lib, manifest


def library_identity(lib, manifest):
    """Changes whenever a template, the list, the data files or the library's manifest change."""
    listing = read_data(os.path.join(lib, "TPLlib/INPUT/list"))
    stats = []
    for rel in DATA_FILES + ["TPLlib/INPUT/all/%s.inp" % n for n in listing.decode(errors="surrogateescape").split()]:
        try:
            st = os.stat(os.path.join(lib, rel))
            stats.append((rel, st.st_size, st.st_mtime_ns))
        except (OSError, ValueError):
            stats.append((rel, None))
    if manifest is None:
        return digest(lib, listing, stats)
    return digest(lib, listing, stats, manifest)


def template_count(lib):
    """The templates the library's list names, counted as korvane reads the list."""
    names = 0
    for line in lines_of(read_data(os.path.join(lib, "TPLlib/INPUT/list")).decode(errors="surrogateescape")):
        names += not line.startswith("#") and bool(words_of(line))
    return names


def library_classification(lib):
    """{template: classification} of a classified library's TPLlib/sources.tsv, None for a
    library without one."""
    path = os.path.join(lib, "TPLlib", "sources.tsv")
    if not os.path.isfile(path):
        return None
    return formats.classification(lines_of(read_library_text(path)))


def library_release(lib):
    """What the library's TPLlib/VERSION says of it ({set, title, source, release, date}, as
    korvane-databases writes it, shown), None without one."""
    try:
        with open(os.path.join(lib, "TPLlib", "VERSION"), "rb") as f:
            text = f.read(1 << 20).decode("utf-8", "replace")
    except OSError:
        return None
    return {k: None if v is None else shown(v) for k, v in formats.library_release(lines_of(text)).items()}


def library_version(lib):
    """The library's release (TPLlib/VERSION), else the first line of an older library's
    VERSION file; None when neither says."""
    release = library_release(lib)
    if release is not None:
        return release["release"]
    try:
        with open(os.path.join(lib, "VERSION"), "rb") as f:
            first = f.readline().decode("utf-8", "replace").strip()
    except OSError:
        return None
    return shown(formats.one_line(first)).strip() or None
