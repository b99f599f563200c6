"""Reading files that may be gzipped, writing files whole (through a temporary of this
process that a killed run leaves as NAME.part.PID), removing what may be missing."""

import gzip
import os
import shutil
import zlib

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
