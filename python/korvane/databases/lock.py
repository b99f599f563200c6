"""The download directory's lock: one run at a time downloads and unpacks into DIR.download,
another waits (and says so)."""

import fcntl
import os

from korvane.databases.messages import PROGRAM, log


def lock_downloads(cache):
    """Holds DIR.download for this run's downloads and unpacking (another run waits);
    returns the lock's file descriptor."""
    fd = os.open(os.path.join(cache, ".lock"), os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        log("%s: waiting for the other run that downloads into %s" % (PROGRAM, cache))
        fcntl.flock(fd, fcntl.LOCK_EX)
    return fd
