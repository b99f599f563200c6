"""Text as it may go into a message, a summary or a terminal: the characters that would
move the cursor, reorder or break the line, or are not UTF-8, shown escaped."""

import re

# Characters shown escaped in messages and the summary: the control characters but the tab
# (C0, DEL and C1, the terminal's escape sequences among them), the line and paragraph
# separators, the bidirectional overrides, and bytes that are not UTF-8 (the surrogates of
# the surrogateescape decoding).
UNSHOWABLE = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069\ud800-\udfff]")


def escaped(ch):
    o = ord(ch)
    if 0xdc80 <= o <= 0xdcff:
        return "\\x%02x" % (o - 0xdc00)
    return "\\x%02x" % o if o < 0x100 else "\\u%04x" % o


def shown(text):
    """text as it may go to a terminal: the characters above as \\xHH or \\uHHHH."""
    return UNSHOWABLE.sub(lambda m: escaped(m.group()), str(text))
