"""Running the field's tools: one at a time or the build's jobs at a time, their outputs
cached in the work directory under a key of their inputs, the cache held by one build (or
by the shards of one build) at a time."""

import concurrent.futures
import fcntl
import os
import subprocess

from korvane.common.files import digest as sha256_digest
from korvane.library.messages import fail, log


def run(build, cmd, cwd=None):
    """Runs a tool, which inherits the build's cache lock; returns (exit status, stdout
    text, stderr text)."""
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       pass_fds=() if build.cache_lock is None else (build.cache_lock,))
    return p.returncode, p.stdout, p.stderr


def parallel_map(build, fn, items):
    """fn over items, the build's jobs at a time (the work is in the tools run); results in
    item order."""
    if build.settings.jobs <= 1:
        return map(fn, items)
    if build.pool is None:
        build.pool = concurrent.futures.ThreadPoolExecutor(max_workers=build.settings.jobs)
    return build.pool.map(fn, items)


def digest(*parts):
    """The key of a cached output (and a seed): the first 16 hex digits of the parts' sha256."""
    return sha256_digest(*parts)[:16]


def shard_share(build, tasks):
    """The tasks of a --shard I/N run: the I-th of every N; all of them without --shard."""
    shard = build.settings.shard
    return tasks[shard[0] - 1::shard[1]] if shard else tasks


def require_shared_stage(build, what):
    """Stops a --shard run that would have to write what the shards share: the stages up
    to clustering are made once, by a build with --stop-after cluster, before the shards."""
    shard = build.settings.shard
    if shard:
        fail("tools/build-library: --shard %d/%d: %s is not in the cache yet; run the same build with "
             "--stop-after cluster first (once), then the shards" % (shard[0], shard[1], what))


def remove_stamp(stamp):
    """Removes a cached output's stamp before the output is rewritten: a build killed
    while writing leaves an output without a stamp, never a stamped half output."""
    if os.path.exists(stamp):
        os.remove(stamp)


def cached_run(build, cmd, key, outputs, cwd=None, shared=False):
    """Runs cmd unless a stamp beside outputs[0] holds key from an earlier run. shared:
    the output belongs to a stage every shard reads (see require_shared_stage).

    The outputs are removed before the run (a tool may legitimately write none of them).
    Returns (exit status, stderr); a cached run reports status 0.
    """
    stamp = outputs[0] + ".key"
    if os.path.exists(stamp) and open(stamp).read() == key:
        return 0, ""
    if shared:
        require_shared_stage(build, outputs[0])
    for o in outputs + [stamp]:
        if os.path.exists(o):
            os.remove(o)
    code, _, err = run(build, cmd, cwd=cwd)
    if code == 0:
        with open(stamp, "w") as f:
            f.write(key)
    return code, err


def lock_cache(build, work):
    """Holds the cache for this build, and its tools for as long as they run: a build
    killed without its tools leaves them holding it, and the next build waits for them to
    end before it touches the cache or removes the killed build's staging directory.
    Stops if another build holds it."""
    shard = build.settings.shard
    os.makedirs(work, exist_ok=True)
    fd = os.open(os.path.join(work, ".lock"), os.O_RDWR | os.O_CREAT, 0o644)
    if shard:
        # The shards of one build share the cache, each writing only its own share.
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except OSError:
            log("tools/build-library: --shard %d/%d: waiting for the build using the cache %s to end"
                % (shard[0], shard[1], work))
            fcntl.flock(fd, fcntl.LOCK_SH)
        build.cache_lock = fd
        return fd
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        holder = os.read(fd, 32).decode(errors="replace").strip()
        if not holder.isdigit() or process_alive(int(holder)):
            fail("tools/build-library: another build (process %s) is using the cache %s: wait for it to end, "
                 "or give this one another WORK" % (holder or "?", work))
        log("tools/build-library: waiting for the tools of a killed build (process %s) to end" % holder)
        fcntl.flock(fd, fcntl.LOCK_EX)
    os.ftruncate(fd, 0)
    os.pwrite(fd, b"%d\n" % os.getpid(), 0)
    build.cache_lock = fd
    return fd


def process_alive(pid):
    """Whether process pid runs. A killed build waiting to be reaped (a zombie, which an
    init that does not reap orphans keeps for ever) is not running: it holds no lock and
    writes nothing more."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return True      # no /proc: as kill says
    return state not in ("Z", "X")
