"""korvane-search's main: the queries of the input searched one after the other, a summary
of each on standard output, the index page of several; every problem one message and an
exit status (1; 128 + the signal, 130 for an interrupt), never a traceback."""

import os
import signal
import sys

from korvane.common.errors import OutputLost, Refusal, Stopped
from korvane.common.installation import program_dir
from korvane.common.text import shown
from korvane.report.pages import write_index
from korvane.search.cli import parse_args
from korvane.search.queries import read_queries
from korvane.search.query import search_one
from korvane.search.setup import setup
from korvane.search.tables import summary
from korvane.search.terminal import PROGRAM, Progress, standard_streams, write_stderr, write_stdout


def stop_on_signal(signum, frame):
    raise Stopped(signum)


def main(argv):
    """argv: the arguments; the program's own place (sys.argv[0]) tells where korvane's
    programs and the installed data are."""
    standard_streams()
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop_on_signal)
    progress = Progress()
    try:
        opts = parse_args(argv)
        queries = read_queries(opts.input, opts.chain)
        search = setup(opts, progress, program_dir(sys.argv[0]))
        for q in queries:
            if q.note:
                progress.note(q.note)
        lost = None     # the summaries are lost, not the files of the queries still to search
        for k, q in enumerate(queries, start=1):
            q.label = "[%d/%d] %s" % (k, len(queries), q.name) if len(queries) > 1 else q.name
            hits, had_profile, notes = search_one(q, search)
            progress.clear()
            for note in notes:
                progress.note("%s: %s" % (q.name, note))
            if lost is None:
                try:
                    write_stdout(summary(q, hits, had_profile, search) + ("\n\n" if k < len(queries) else "\n"))
                except OutputLost as e:
                    lost = e
        if len(queries) > 1:
            index = os.path.join(search.outdir, "index.html")
            if os.path.isdir(index):    # a single query named index.html, searched here before
                raise Refusal("%s is the directory of an earlier query of that name: no index page of this "
                              "run's queries until it is moved away" % shown(index))
            write_index(search.outdir, [q.dir for q in queries], search.library)
        if lost is not None:
            raise lost
        return 0
    except Refusal as e:
        progress.clear()
        write_stderr("%s: %s\n" % (PROGRAM, e))
        return 1
    except OSError as e:        # an output directory that cannot be made, a full disk, ...
        progress.clear()
        write_stderr("%s: %s%s\n" % (PROGRAM, e.strerror or e, ": " + shown(e.filename) if e.filename else ""))
        return 1
    except (KeyboardInterrupt, Stopped) as e:
        progress.clear()
        write_stderr("%s: interrupted; rerun the same command to continue\n" % PROGRAM)
        return 128 + e.signum if isinstance(e, Stopped) else 130
    except Exception as e:      # a fault of korvane-search itself: one line, not a traceback
        progress.clear()
        write_stderr("%s: internal error (%s: %s); please report it with the command that gave it\n"
                     % (PROGRAM, type(e).__name__, shown(e)))
        return 1
