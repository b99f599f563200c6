"""What a build tells: its log on standard error, the chains it skips, and the one-line
message and status 1 with which it stops."""

import os
import sys
import time

from korvane.common.errors import Refusal


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def timed(stage, fn, *args):
    """fn(*args), logging the stage's wall time."""
    start = time.time()
    result = fn(*args)
    log("time: %s %.1f s" % (stage, time.time() - start))
    return result


def skip(build, what, reason):
    """Lists what in the build report as skipped, and why."""
    build.skipped.append((printable(what), printable(reason)))


def printable(text):
    """text on one line without tabs: control characters (tab, CR, LF, ...), line
    separators and undecodable bytes of a file name become escapes (\\t, \\n, \\r, \\xHH)."""
    if text.isprintable():
        return text
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\t\n\r":
            out.append({"\t": "\\t", "\n": "\\n", "\r": "\\r"}[ch])
        elif code < 0x20 or 0x7f <= code < 0xa0:
            out.append("\\x%02x" % code)
        elif 0xdc80 <= code <= 0xdcff:          # a byte that is no UTF-8 (surrogateescape)
            out.append("\\x%02x" % (code - 0xdc00))
        elif ch in "\u2028\u2029":
            out.append("\\u%04x" % code)
        else:
            out.append(ch)
    return "".join(out)


def fail(message):
    """Stops the build: main says the message (printable) with status 1, no traceback."""
    raise Refusal(message)


def system_error(e):
    """An OSError as "what: file"."""
    return "%s%s" % (e.strerror or e, ": " + os.fsdecode(e.filename) if e.filename else "")
