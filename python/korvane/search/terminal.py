"""What korvane-search says: the summary on standard output, its notes and the programs'
warnings on standard error, the status line on a terminal."""

import io
import os
import re
import sys

from korvane.common.errors import OutputLost
from korvane.common.formats import lines_of
from korvane.common.text import shown

PROGRAM = "korvane-search"

# Lines that the programs print on standard error on ordinary runs: psiblast's notes that its
# later iterations (which search with a PSSM) use the standard composition statistics, and
# that a PSSM without frequency ratios uses BLOSUM62's in the traceback; korvane_omp's library
# in use and its size. Everything else they print is passed on.
PSIBLAST_NOTES = (r"Composition-based score adjustment conditioned on sequence properties and unconditional "
                  r"composition-based score adjustment is not supported with PSSMs, resetting to default value "
                  r"of standard composition-based statistics",
                  r"Frequency ratios for PSSM are all zeros, frequency ratios for BLOSUM62 will be used during "
                  r"traceback in composition based statistics")
ROUTINE_LINES = re.compile(
    r"Warning: \[psiblast\] Query_\d+ .*?: (?:(?:%s) ?)+" % "|".join(PSIBLAST_NOTES) +
    r"|using standard structure lib: .*"
    r"|npdb: \d+; nres: \d+"
    r"|prefilter: .*")


def write_stderr(text):
    """Messages are lost, not fatal, when standard error cannot take them."""
    try:
        sys.stderr.write(text)
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def write_stdout(text):
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except (OSError, ValueError) as e:
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())  # no second error at exit
        except (OSError, ValueError):
            pass
        raise OutputLost("cannot write standard output: %s" % (getattr(e, "strerror", None) or e))


class Progress:
    """One rewriting status line on standard error, only when it is a terminal."""

    def __init__(self):
        try:
            self.active = sys.stderr.isatty()
        except (OSError, ValueError):
            self.active = False

    def show(self, text):
        if self.active:
            write_stderr("\r\033[K" + text)

    def clear(self):
        self.show("")

    def note(self, text):
        self.clear()
        write_stderr("%s: %s\n" % (PROGRAM, text))

    def relay(self, err):
        """Passes on what a program printed on standard error, less its routine lines; returns
        the text passed on."""
        text = "".join(shown(line) + "\n" for line in lines_of(err) if not ROUTINE_LINES.fullmatch(line))
        if text:
            self.clear()
            write_stderr(text)
        return text


def standard_streams():
    """Standard input, output and error always open: a closed one gets /dev/null (standard
    output read-only, so that writing the summary fails with the reason), so that no file
    this process opens takes its place; text that cannot be encoded is written escaped."""
    for fd, mode in ((0, os.O_RDONLY), (1, os.O_RDONLY), (2, os.O_WRONLY)):
        try:
            os.fstat(fd)
        except OSError:
            null = os.open(os.devnull, mode)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)
    for name, fd in (("stdout", 1), ("stderr", 2)):
        stream = getattr(sys, name)
        if stream is None:
            setattr(sys, name, io.TextIOWrapper(io.FileIO(fd, "w", closefd=False), encoding="utf-8",
                                                errors="backslashreplace"))
        else:
            stream.reconfigure(errors="backslashreplace")
