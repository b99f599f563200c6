"""Where korvane is: its version, its programs, the field's tools on PATH, the default
template library and the cache directory.

A program runs from the source tree (tools/, with the built programs in build/), from the
build tree (beside the built programs) or from an installation (bin/, with the data in
share/korvane/); the source tree's bundled data lie in its share/korvane/ as in an
installation, so from tools/ and build/ alike they are ../share/korvane. The package lies in python/ of the source or build tree, or in
share/korvane/python/ of an installation; the build writes korvane's version into the
package's VERSION file, which the source tree does not have."""

import os
import re
import shutil

from korvane.common.errors import Refusal

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The Debian packages of the field's tools that the programs run.
DEBIAN_PACKAGES = {"psiblast": "ncbi-blast+", "makeblastdb": "ncbi-blast+", "blastp": "ncbi-blast+",
                   "reprof": "reprof", "mkdssp": "dssp", "TMalign": "tm-align", "mmseqs": "mmseqs2"}


def version():
    """korvane's version: the package's VERSION file (build tree, installation), else the
    project line of the source tree's CMakeLists.txt; "unknown" when neither says."""
    try:
        with open(os.path.join(PACKAGE_DIR, "VERSION")) as f:
            return f.read().strip()
    except OSError:
        pass
    try:
        with open(os.path.join(PACKAGE_DIR, "..", "..", "CMakeLists.txt")) as f:
            found = re.search(r"project\(korvane VERSION ([0-9.]+)", f.read())
    except OSError:
        return "unknown"
    return found.group(1) if found else "unknown"


def program_dir(argv0):
    """The directory of the running program (the entry script's argv[0])."""
    return os.path.dirname(os.path.abspath(argv0))


def find_external(name):
    """A tool of the field on PATH; a Refusal naming its Debian package when it is missing."""
    path = shutil.which(name)
    if path is None:
        package = DEBIAN_PACKAGES.get(name, name)
        raise Refusal("%s not found on PATH: install the Debian package %s (apt-get install %s)"
                      % (name, package, package))
    return path


def find_korvane(name, program, here):
    """A program of korvane's: beside the running program (here: installed, or the build
    tree), on PATH, then in the source tree's build directory."""
    for candidate in (os.path.join(here, name), shutil.which(name), os.path.join(here, "..", "build", name)):
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    raise Refusal("%s not found beside %s, on PATH or in build/: build korvane first "
                  "(cmake -S . -B build && cmake --build build)" % (name, program))


def default_library(here):
    """$KORVANEDIR when set, else the data beside the running program: ../share/korvane
    (installed beside bin/, or the source tree's bundled data beside tools/ and build/),
    else the folder above it (a program installed in share/korvane/tools/)."""
    if os.environ.get("KORVANEDIR"):
        return os.environ["KORVANEDIR"]
    beside = os.path.join(here, "..", "share", "korvane")
    return beside if os.path.isdir(beside) else os.path.join(here, "..")


def bundled_data(home):
    """The bundled data of a source tree (its share/korvane); home itself when it holds no
    such folder (an installation's share/korvane, or a library)."""
    data = os.path.join(home, "share", "korvane")
    return data if os.path.isdir(data) else home


def cache_dir():
    """${XDG_CACHE_HOME:-~/.cache}/korvane."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(os.path.abspath(base), "korvane")
