"""Downloading with curl into DIR.download/: a file is fetched as FILE.part, which a rerun
resumes, and gets its name when it is complete and checked; curl gives up on a connection
or a download that stalls for --timeout seconds and tries --retries times again."""

import os
import re
import urllib.parse

from korvane.common.errors import Refusal
from korvane.databases.checks import check_file
from korvane.databases.children import run_child
from korvane.databases.messages import PROGRAM, log

MIN_SPEED = 1000        # bytes per second: slower than this for --timeout seconds, curl gives up


def mirrored(url, mirror):
    """url with its scheme and host replaced by the mirror's (its path appended to the
    mirror's path)."""
    if not mirror:
        return url
    m = urllib.parse.urlsplit(mirror)
    u = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit((m.scheme, m.netloc, m.path.rstrip("/") + u.path, u.query, ""))


def curl(source, part, opts, resume=True):
    """Fetches source into part with curl; returns (curl's exit status, the HTTP status,
    curl's last line of messages)."""
    cmd = ["curl", "--fail", "--location", "--silent", "--show-error", "--write-out", "%{http_code}",
           "--connect-timeout", opts.timeout, "--speed-limit", str(MIN_SPEED), "--speed-time", opts.timeout,
           "--retry", opts.retries, "--output", part]
    if resume:
        cmd += ["--continue-at", "-"]
    status, out, err = run_child(cmd + [source], capture=True)
    why = err.decode(errors="replace").strip().splitlines()
    code = out.decode(errors="replace").strip()[-3:]
    return status, int(code) if code.isdigit() else 0, why[-1] if why else "curl exit %d" % status


def served_size(source, opts):
    """The size the server gives for source (a HEAD request), or None."""
    status, out, _ = run_child(["curl", "--fail", "--location", "--silent", "--head", "--connect-timeout",
                                opts.timeout, "--max-time", opts.timeout, source], capture=True)
    sizes = re.findall(rb"(?im)^content-length:\s*([0-9]+)\s*$", out)
    return int(sizes[-1]) if status == 0 and sizes else None


def resume_refused(source, part, opts, status, code):
    """curl's (exit status, HTTP status, message) after a resumed download that the server
    refused: 33, it does not resume downloads; 416, the part is as long as the file, or
    longer. A part of the file's size is taken as it is (it is checked next), any other
    is fetched again from the start."""
    size = served_size(source, opts) if code == 416 else None
    if size is not None and size == os.path.getsize(part):
        return 0, code, ""
    log("%s: %s: %s; downloading it again from the start" % (
        PROGRAM, source, "the server does not resume downloads" if status == 33 else
        "the part downloaded before is not the file's start"))
    os.remove(part)
    return curl(source, part, opts, resume=False)


def download(url, cache, opts, checksums, quiet=False, missing_ok=False):
    """The file of url in the cache: fetched unless it is there complete. curl writes
    FILE.part, which a rerun resumes; the file gets its name when it is complete and
    checked. Returns its path; with missing_ok, None for a file the server does not have
    (HTTP 404 or 410)."""
    name = os.path.basename(urllib.parse.urlsplit(url).path)
    path = os.path.join(cache, name)
    if os.path.exists(path):
        return path
    source = mirrored(url, opts.mirror)
    part = path + ".part"
    resuming = os.path.exists(part) and os.path.getsize(part) > 0
    if resuming or not quiet:
        log("%s: %s %s" % (PROGRAM, "resuming" if resuming else "downloading", source))
    status, code, why = curl(source, part, opts)
    if status == 33 or (status == 22 and code == 416):
        status, code, why = resume_refused(source, part, opts, status, code)
    if status != 0 and missing_ok and code in (404, 410):
        if os.path.exists(part):
            os.remove(part)
        return None
    if status != 0:
        raise Refusal("download failed: %s: %s (rerun to resume)" % (source, why))
    problem = check_file(part, name, checksums)
    if problem:
        os.remove(part)
        raise Refusal("%s: %s; the file is removed, rerun to download it again" % (source, problem))
    os.rename(part, path)
    return path
