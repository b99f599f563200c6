"""korvane_report's command line: the pages of query directories, and an index."""

import os
import sys

from korvane.common.installation import default_library, program_dir
from korvane.report.pages import query_dirs, write_index, write_report

HELP = """usage: korvane_report.py [--library DIR] QUERYDIR...
       korvane_report.py [--library DIR] --index OUTDIR [QUERYDIR...]

Writes QUERYDIR/report.html for every query directory that korvane-search made (OUTDIR/<query>/):
a hit map, the hit table (sortable), the alignments of the top hits with the predicted
secondary structure of the query and the secondary structure of each template, and a 3D view of
the models over their templates. Every page is a single file that needs no network: its
styles, scripts, data and the 3Dmol.js viewer are inside it. The page carries its data as JSON
in <script type="application/json" id="korvane-data">. The path of each page written goes to
standard output; an identical page already there is left untouched.

With --index, OUTDIR/index.html lists the queries (the QUERYDIRs given, else every directory of
OUTDIR holding a hit table) with their best hits and links to their report pages; it writes the
query pages too. The template library (the .inp files for the templates' secondary structure,
TPLlib/PDB/ for their coordinates) is --library DIR, else $KORVANEDIR, else the bundled one.

korvane-search calls write_report() after each query and write_index() after a run of several.
"""


def main(argv):
    library, index, qdirs, i = None, None, [], 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("-h", "--help"):
            sys.stdout.write(HELP)
            return 0
        if arg in ("--library", "--index"):
            if i + 1 >= len(argv):
                sys.stderr.write("korvane_report: option %s needs a directory\n" % arg)
                return 1
            if arg == "--library":
                library = argv[i + 1]
            else:
                index = argv[i + 1]
            i += 2
            continue
        qdirs.append(arg)
        i += 1
    if not qdirs and index is None:
        sys.stderr.write("usage: korvane_report.py [--library DIR] [--index OUTDIR] QUERYDIR...\n")
        return 1
    library = library or default_library(program_dir(sys.argv[0]))
    try:
        if index is not None and not qdirs:
            qdirs = query_dirs(index)
        for qdir in qdirs:
            if not os.path.isdir(qdir):
                sys.stderr.write("korvane_report: %s is not a directory\n" % qdir)
                return 1
            print(write_report(qdir, library))
        if index is not None:
            print(write_index(index, qdirs, library))
    except OSError as e:
        sys.stderr.write("korvane_report: %s%s\n" % (e.strerror or e, ": " + e.filename if e.filename else ""))
        return 1
    return 0
