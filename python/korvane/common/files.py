"""Reading files that may be gzipped (or refusing them in one message), hashing, writing
files whole (through a temporary of this process that a killed run leaves as
NAME.part.PID), removing what may be missing."""

import gzip
import hashlib
import os
import re
import shutil
import zlib

from korvane.common.errors import Refusal
from korvane.common.text import shown

# What reading a file, gzipped or not, raises: the errors of the file itself, a damaged or
# truncated gzip stream (zlib.error, EOFError), a NUL in the name (ValueError).
READ_ERRORS = (OSError, EOFError, ValueError, zlib.error)


def is_gzip_name(path):
    return path.endswith(".gz")


def read_bytes(path):
    """The bytes of a file, uncompressed when its name ends in .gz (READ_ERRORS when it
    cannot be read)."""
    if is_gzip_name(path):
        with gzip.open(path, "rb") as f:
            return f.read()
    with open(path, "rb") as f:
        return f.read()


def read_text(path, errors="replace", limit=None, newline=None):
    """A file as UTF-8 text, uncompressed when its name ends in .gz; bytes that are not
    UTF-8 become U+FFFD (errors="replace") or are kept ("surrogateescape"). With limit, at
    most that many characters. Line ends as open() takes them: newline="" keeps a lone \\r
    as it is (korvane's own files end lines at \\n only), None makes it a \\n."""
    opener = gzip.open if is_gzip_name(path) else open
    with opener(path, "rt", encoding="utf-8", errors=errors, newline=newline) as f:
        return f.read() if limit is None else f.read(limit)


def damage(error):
    """What a reading error says, a damaged gzip stream named as such."""
    if isinstance(error, zlib.error):
        return "damaged gzip data: %s" % error
    return str(error)


def read_data(path):
    """The bytes of a file, uncompressed when its name ends in .gz; a Refusal when it cannot be read."""
    try:
        return read_bytes(path)
    except READ_ERRORS as e:     # ValueError: a NUL in the name
        raise Refusal("cannot read %s: %s" % (shown(path), shown(damage(e))))


def read_input_text(path):
    """An input file as text (UTF-8; what is not UTF-8 becomes U+FFFD); a Refusal when it cannot be read."""
    return read_data(path).decode("utf-8", "replace")


def read_library_text(path):
    """A library or program file as text; bytes that are not UTF-8 are kept (surrogateescape)."""
    return read_data(path).decode("utf-8", "surrogateescape")


def digest(*parts):
    """The sha256 (hex) of the parts, each as bytes or as its text, each ended by a NUL."""
    h = hashlib.sha256()
    for p in parts:
        h.update(p if isinstance(p, bytes) else str(p).encode(errors="surrogateescape"))
        h.update(b"\0")
    return h.hexdigest()


def remove_path(path):
    """Removes a file or a directory tree; what is missing or cannot go is left."""
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.remove(path)
    except OSError:
        pass


def remove_if_there(path):
    if path and os.path.exists(path):
        os.remove(path)


# What a killed run leaves: <file>.part.<pid>, and private directories .part.<pid>.
TEMPORARY = re.compile(r".*\.part\.[0-9]+")


def remove_temporaries(folder, prefix=""):
    """Temporaries of earlier runs in folder whose names begin with prefix; called with the
    folder's lock held, so that no live run has any there."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if name.startswith(prefix) and TEMPORARY.fullmatch(name):
            remove_path(os.path.join(folder, name))


def temporary_name(path):
    """The temporary a file is written through: PATH.part.PID."""
    return "%s.part.%d" % (path, os.getpid())


def write_atomically(path, text, errors="surrogateescape"):
    """Writes text (UTF-8; lone surrogates of undecodable bytes per errors) to path through
    a temporary of this process, then puts it in place; the temporary is removed when the
    writing fails, and an OSError names path, not the temporary."""
    tmp = temporary_name(path)
    try:
        with open(tmp, "w", encoding="utf-8", errors=errors) as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException as e:
        remove_path(tmp)
        if isinstance(e, OSError) and e.strerror:
            raise OSError(e.errno, e.strerror, path) from e
        raise


def write_or_refuse(path, text):
    """write_atomically, a failure refused as 'cannot write PATH: reason'."""
    try:
        write_atomically(path, text)
    except OSError as e:
        raise Refusal("cannot write %s: %s" % (shown(path), e.strerror or e))
