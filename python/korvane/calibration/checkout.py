"""The checkout the developer's measurements run in: its version."""

import os
import re


def version(repo):
    """korvane's version, from the project line of REPO/CMakeLists.txt ("unknown" without one)."""
    with open(os.path.join(repo, "CMakeLists.txt")) as f:
        found = re.search(r"project\(korvane VERSION ([0-9.]+)", f.read())
    return found.group(1) if found else "unknown"


def answered_help_or_version(argv, doc, program, repo):
    """Prints the help (doc) or the version when the first argument asks for one; True when
    it did."""
    if argv and argv[0] in ("-h", "--help"):
        print(doc.strip())
        return True
    if argv and argv[0] in ("-v", "--version"):
        print(program + " " + version(repo))
        return True
    return False
