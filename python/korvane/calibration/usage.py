"""The developer's programs of the calibration: their --help and --version."""

from korvane.common.installation import version


def answered_help_or_version(argv, doc, program):
    """Prints the help (doc) or the version when the first argument asks for one; True when
    it did."""
    if argv and argv[0] in ("-h", "--help"):
        print(doc.strip())
        return True
    if argv and argv[0] in ("-v", "--version"):
        print(program + " " + version())
        return True
    return False
