#!/usr/bin/python3
"""korvane_report: the HTML report of korvane-search's query directories (korvane.report);
--help tells more."""

import os
import sys

# the korvane package: python/ of the source tree or the build tree, share/korvane/python when installed
sys.path.insert(0, next(os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), f))
                        for f in ("python", "../python", "../share/korvane/python", ".")
                        if os.path.isdir(os.path.join(os.path.dirname(os.path.realpath(__file__)), f, "korvane"))))
from korvane.report.command_line import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
