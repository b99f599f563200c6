"""Locks between runs: an exclusive flock on a lock file that holds its owner's process id."""

import fcntl
import os

from korvane.common.errors import Refusal
from korvane.common.text import shown


class FileLock:
    """An exclusive lock (flock) on a lock file holding the owner's process id; the kernel
    releases it when the process ends, however it ends. A second run that finds the lock
    taken says what it waits for, then waits."""

    def __init__(self, path, note, waiting_for):
        """note(text) tells the user; waiting_for(process) is the note of a run that waits,
        process being ' (process N)' or ''."""
        self.path, self.note, self.waiting_for, self.fd = path, note, waiting_for, None

    def __enter__(self):
        try:
            self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                holder = os.pread(self.fd, 32, 0).decode(errors="replace").strip()
                process = " (process %s)" % holder if holder.isdigit() else ""
                self.note(self.waiting_for(process))
                fcntl.flock(self.fd, fcntl.LOCK_EX)
            try:                    # only for the note of a run that waits
                os.ftruncate(self.fd, 0)
                os.pwrite(self.fd, b"%d\n" % os.getpid(), 0)
            except OSError:
                pass
        except OSError as e:
            self.release()
            raise Refusal("cannot lock %s: %s" % (shown(self.path), e.strerror or e))
        except BaseException:
            self.release()
            raise
        return self

    def release(self):
        if self.fd is not None:
            os.close(self.fd)       # closing the file releases the lock
            self.fd = None

    def __exit__(self, *exc):
        self.release()
