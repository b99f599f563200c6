#!/usr/bin/python3
"""Builds a korvane library: korvane's bundled data from real structures shipped by Debian
packages, or a library of one's own from any PDB/mmCIF files (--structures, --structure-list).
Run by tools/build-library, dev/build-bundled-data and korvane-databases; --help lists the
options. The build itself is the package korvane.library."""

import os
import sys

# the korvane package: python/ of the source tree or the build tree, share/korvane/python when installed
sys.path.insert(0, next(os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), f))
                        for f in ("python", "../python", "../share/korvane/python", ".")
                        if os.path.isdir(os.path.join(os.path.dirname(os.path.realpath(__file__)), f, "korvane"))))
from korvane.library.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
