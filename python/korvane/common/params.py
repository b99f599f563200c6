"""korvane's calibration of the confidence (data/confidence.params), read as the core reads
it: lines of 'name value', '#' comments, words that end at a NUL byte, numbers in strtod's
syntax. The core reads and checks the whole file; the Python programs need its 'confident'
line, refused in the core's words."""

import re

from korvane.common.errors import Refusal
from korvane.common.text import shown

STRTOD_NUMBER = re.compile(rb"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?"
                           rb"|0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?)")


def finite_value(word):
    """The whole word (bytes) as a finite number (strtod's syntax, hexadecimal included), or None."""
    if not STRTOD_NUMBER.fullmatch(word):
        return None
    text = word.decode("ascii")
    try:
        value = float.fromhex(text) if "x" in text.lower() else float(text)
    except (OverflowError, ValueError):
        return None
    return value if abs(value) != float("inf") else None


def read_confident(path):
    """The value of the 'confident' line of a confidence.params file, a probability from 0 to 1."""
    what = "confidence parameters %s" % shown(path)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Refusal("cannot read %s: %s" % (what, e.strerror or e))
    value = None
    for number, line in enumerate(data.split(b"\n"), start=1):
        text = line[:-1] if line.endswith(b"\r") else line
        words = text.split(b"\0")[0].split()
        if not words or words[0] != b"confident" or text.startswith(b"#"):
            continue
        if len(words) != 2:
            raise Refusal("%s line %d: expected 'name value', got '%s'"
                          % (what, number, shown(text.split(b"\0")[0].decode("utf-8", "surrogateescape"))))
        if value is not None:
            raise Refusal("%s line %d: 'confident' given twice" % (what, number))
        value = finite_value(words[1])
        if value is None:
            raise Refusal("%s line %d: '%s' is not a finite number"
                          % (what, number, shown(words[1].decode("utf-8", "surrogateescape"))))
    if value is None:
        raise Refusal("%s: no value of 'confident'" % what)
    if not 0.0 <= value <= 1.0:
        raise Refusal("%s: confident must be a probability from 0 to 1" % what)
    return value
