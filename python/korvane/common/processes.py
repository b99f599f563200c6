"""Child programs: run one to its end with its outputs captured, have the kernel end it
when this program dies, and see the process groups that are running."""

import os
import signal
import subprocess


def prctl():
    """libc's prctl, or None (not Linux)."""
    try:
        import ctypes
        return ctypes.CDLL(None, use_errno=True).prctl
    except (ImportError, OSError, AttributeError):
        return None


PRCTL = prctl()


def dying_with(parent):
    """What a child does before it runs its program: it is killed when its parent dies, so
    that no program of a killed run goes on writing."""
    def preexec():
        if PRCTL is not None:
            PRCTL(1, signal.SIGKILL)        # PR_SET_PDEATHSIG
        if os.getppid() != parent:          # the parent died before that
            os._exit(1)
    return preexec


def run(cmd, env=None, cwd=None, data=None):
    """(exit status, standard output, standard error) of cmd, its outputs decoded (what is
    not UTF-8 becomes U+FFFD); data, when given, is its standard input, else /dev/null."""
    stdin = {"input": data} if data is not None else {"stdin": subprocess.DEVNULL}
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd,
                       preexec_fn=dying_with(os.getpid()), **stdin)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def process_start(pid):
    """The start time of process pid (clock ticks after boot), or None when there is none."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(b")") + 2:].split()[19].decode()


def process_groups():
    """{process group: [(pid, command name)]} of every running process this user can see."""
    groups = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        command = stat[stat.index(b"(") + 1:stat.rindex(b")")].decode(errors="replace")
        fields = stat[stat.rindex(b")") + 2:].split()
        if fields[0] != b"Z":       # a zombie has ended already
            groups.setdefault(int(fields[2]), []).append((int(name), command))
    return groups
