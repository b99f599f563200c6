"""The tools this run starts (curl, build-library): each runs in a process group of its
own, kept in RUN so that a signal to this program ends them with it. The kernel ends each
tool when this program is killed outright (setpriv --pdeathsig), and the groups are noted in
DIR.download/.runs/ so that the next run ends what a killed run left running (the tools'
own children)."""

import dataclasses
import os
import re
import shutil
import signal
import subprocess
import threading
import time
from typing import IO, Dict, Optional

from korvane.common.processes import process_groups, process_start
from korvane.databases.messages import PROGRAM, log


@dataclasses.dataclass
class RunningChildren:
    groups: Dict[int, subprocess.Popen] = dataclasses.field(default_factory=dict)
    lock: threading.RLock = dataclasses.field(default_factory=threading.RLock)
    record: Optional[IO[str]] = None     # DIR.download/.runs/PID-START, open for appending
    stopping: bool = False


# One per process: the signal handler reaches it.
RUN = RunningChildren()


def start_record(cache):
    """Starts this run's note of its tools' process groups, DIR.download/.runs/PID-START."""
    folder = os.path.join(cache, ".runs")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "%d-%s" % (os.getpid(), process_start(os.getpid())))
    RUN.record = open(path, "a")


def end_record():
    record = RUN.record
    if record is not None:
        RUN.record = None
        record.close()
        try:
            os.remove(record.name)
        except OSError:
            pass


def end_orphans(cache):
    """Ends the tools that runs killed outright left running: the process groups their
    notes name, of runs that have ended, whose leader is the one noted or gone (a process
    id is not reused while a group of that id lives)."""
    folder = os.path.join(cache, ".runs")
    if not os.path.isdir(folder):
        return
    groups = None
    for name in sorted(os.listdir(folder)):
        m = re.fullmatch(r"([0-9]+)-([0-9]+)", name)
        if not m or name == os.path.basename(getattr(RUN.record, "name", "")):
            continue
        if process_start(int(m.group(1))) == m.group(2):
            continue        # a run still going (a task of a job array)
        groups = process_groups() if groups is None else groups
        ended = []
        with open(os.path.join(folder, name)) as f:
            noted = [l.split() for l in f if len(l.split()) == 2]
        for pgid, start in noted:
            pgid = int(pgid)
            leader = process_start(pgid)
            if pgid in groups and (leader == start or leader is None):
                try:
                    os.killpg(pgid, signal.SIGKILL)
                    ended += [c for _, c in groups.pop(pgid)]
                except OSError:
                    pass
        if ended:
            log("%s: ended %d process%s left running by a run that was killed: %s"
                % (PROGRAM, len(ended), "" if len(ended) == 1 else "es", ", ".join(sorted(set(ended)))))
        os.remove(os.path.join(folder, name))


def run_child(cmd, capture=False):
    """Runs a tool in a process group of its own that ends with this program; returns
    (exit status, stdout bytes, stderr bytes), the outputs when capture."""
    if RUN.stopping:
        raise SystemExit(1)
    setpriv = shutil.which("setpriv")
    # The kernel kills the tool when this program dies, also by SIGKILL. setpriv, not a
    # preexec_fn: the downloads start curl from several threads, where one may deadlock.
    if setpriv:
        cmd = [setpriv, "--pdeathsig", "KILL", "--"] + cmd
    pipe = subprocess.PIPE if capture else None
    with RUN.lock:
        p = subprocess.Popen(cmd, stdout=pipe, stderr=pipe, start_new_session=True)
        RUN.groups[p.pid] = p
        if RUN.record is not None:
            RUN.record.write("%d %s\n" % (p.pid, process_start(p.pid)))
            RUN.record.flush()
    try:
        out, err = p.communicate()
    finally:
        with RUN.lock:
            RUN.groups.pop(p.pid, None)
    return p.returncode, out, err


def end_children(signum, frame):
    """The handler of SIGTERM, SIGINT and SIGHUP: ends the tools' process groups (giving
    them 5 seconds), then this program."""
    RUN.stopping = True
    with RUN.lock:
        children = list(RUN.groups.items())
    for pgid, _ in children:
        try:
            os.killpg(pgid, signal.SIGTERM)
        except OSError:
            pass
    # Not Popen.wait: the code this handler interrupted may hold the Popen's wait lock.
    pgids = {pgid for pgid, _ in children}
    deadline = time.monotonic() + 5
    while pgids & set(process_groups()) and time.monotonic() < deadline:
        time.sleep(0.05)
    for pgid in pgids:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except OSError:
            pass
    end_record()
    os._exit(128 + signum)
