"""A template library's files as korvane-search reads them: its identity (which changes
whenever a file the scan reads changes), classification (TPLlib/sources.tsv) and release
(TPLlib/VERSION). Whether a directory is a whole library is korvane's own check
(korvane_omp --check-library)."""

import os

from korvane.common import formats
from korvane.common.files import digest, read_data, read_library_text
from korvane.common.formats import lines_of
from korvane.common.text import shown

# The data files the scan reads besides the templates.
DATA_FILES = ["data/dphipsiss_pred", "data/blosum62.qij", "data/confidence.params"]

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
