"""The one refusal type of korvane's Python programs: an input or set-up problem that a
program reports as one clear message and exit status 1, never as a traceback."""


class Refusal(Exception):
    """An input or set-up problem, reported as one clear message and exit status 1."""


class OutputLost(Refusal):
    """Standard output that cannot be written: the run goes on with its files and fails at its end."""


class Stopped(Exception):
    """SIGTERM or SIGHUP: unwinds like an interrupt, so that temporaries are removed."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum
