"""What korvane-databases says: its refusals (a message and exit status 1) and its progress
lines, both on standard error."""

import sys

PROGRAM = "korvane-databases"


def fail(message):
    sys.exit("%s: %s" % (PROGRAM, message))


def log(message):
    print(message, file=sys.stderr, flush=True)
