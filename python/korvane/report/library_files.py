"""What the report takes from the template library: the templates' files, the classification,
the release, the confident threshold; and where the 3D viewer is."""

import os
import re

from korvane.common import formats
from korvane.common.errors import Refusal
from korvane.common.installation import PACKAGE_DIR
from korvane.common.params import read_confident
from korvane.report.reading import clean, read_text, text_lines

# The folder that holds python/: the source tree, the build tree, or share/korvane when installed.
HOME = os.path.dirname(os.path.dirname(PACKAGE_DIR))


def library_file(library, folder, template, extension):
    """A template's file in the library; None for a name that is not a plain file name."""
    if not template or not re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9._-]*", template):
        return None
    return os.path.join(library, "TPLlib", folder, template + extension)


def library_classification(library):
    """{template: classification} of a classified library's TPLlib/sources.tsv, else None."""
    text = read_text(os.path.join(library, "TPLlib", "sources.tsv"))
    return None if text is None else formats.classification(text_lines(text))


def library_release(library):
    """{set, title, source, release, date} of the library's TPLlib/VERSION, None without one."""
    text = read_text(os.path.join(library, "TPLlib", "VERSION"), limit=1 << 20)
    return None if text is None else formats.library_release(text_lines(clean(text)))


def library_fact(library, release):
    """'library PATH', with the set, source and release that TPLlib/VERSION names."""
    if not release or not release["set"]:
        return "library %s" % os.path.abspath(library)
    said = ", ".join(p for p in (release["source"], "release " + release["release"] if release["release"] else None) if p)
    return "library %s%s: %s" % (release["set"], " (%s)" % said if said else "", os.path.abspath(library))


def add_classification(hits, columns, library):
    """The SCOPe class (sccs) of each hit's template and, when the library names them, its
    fold's name, as columns before the description; a library without a classification adds
    nothing."""
    table = library_classification(library)
    if table is None:
        return columns
    names = any(c["fold name"] for c in table.values())
    added = ["sccs"] + (["fold_name"] if names else [])
    for h in hits:
        known = table.get(h["template"], {})
        h["sccs"], h["fold_name"] = known.get("sccs") or "-", known.get("fold name") or "-"
    at = columns.index("description")
    return columns[:at] + added + columns[at:]


def confident_threshold(library):
    """The probability (%) from which a hit is confident: the library's data/confidence.params,
    90 where the page cannot read it (korvane-search refuses such a library before)."""
    try:
        return 100.0 * read_confident(os.path.join(library, "data", "confidence.params"))
    except Refusal:
        return 90.0


def viewer_script():
    """The text of 3Dmol-min.js: tools/vendor/ of the source tree or the installation, vendor/ of
    the build tree."""
    for path in (os.path.join(HOME, "tools", "vendor", "3Dmol-min.js"), os.path.join(HOME, "vendor", "3Dmol-min.js")):
        text = read_text(path)
        if text:
            return text
    return None
