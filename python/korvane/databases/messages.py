"""What korvane-databases says on standard error: its progress lines, and the message of a
refusal (its exit status is 1)."""

import sys

PROGRAM = "korvane-databases"


def log(message):
    print(message, file=sys.stderr, flush=True)


def refuse(message):
    log("%s: %s" % (PROGRAM, message))
