"""korvane-databases from its command line to a library: the downloads into DIR.download
(under its lock), the set's structure list, VERSION and the build."""

import dataclasses
import os
import shutil
import signal
import sys
from typing import Dict, List, Optional

from korvane.common.errors import Refusal
from korvane.common.files import write_atomically
from korvane.common.installation import program_dir
from korvane.databases.build import build_arguments, find_builder, installation, run_builder
from korvane.databases.checks import check_file, read_checksums
from korvane.databases.children import end_children, end_orphans, end_record, start_record
from korvane.databases.command_line import parse_args
from korvane.databases.downloads import download
from korvane.databases.lock import lock_downloads
from korvane.databases.messages import PROGRAM, log, refuse
from korvane.databases.scope import prepare_scope
from korvane.databases.sources import SETS, URLS, download_keys, list_sets, sequences_key
from korvane.databases.version_file import version_text


def main(argv):
    """Runs korvane-databases; returns its exit status. The program's own place
    (sys.argv[0]) tells where the library builder and korvane's data are. A signal ends the
    tools it runs with it."""
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)     # (korvane-databases --help | head)
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, end_children)
    try:
        run(argv, program_dir(sys.argv[0]))
        return 0
    except Refusal as e:
        refuse(str(e))
    except OSError as e:
        refuse("%s%s" % (e.strerror or e, ": " + os.fsdecode(e.filename) if e.filename else ""))
    finally:
        end_record()
    return 1


def fetch_set(s, opts, cache):
    """{key of URLS: the file in cache} of what the set downloads first, each checked (a
    file downloaded by an earlier run is checked again)."""
    checksums = read_checksums(opts.sha256) if opts.sha256 else {}
    keys = download_keys(s, opts.all_sequences)
    files = {k: download(URLS[k], cache, opts, checksums) for k in keys}
    for k in keys:
        problem = check_file(files[k], os.path.basename(files[k]), checksums)
        if problem:
            raise Refusal("%s: %s; delete it to download it again" % (files[k], problem))
    return files


@dataclasses.dataclass
class Templates:
    """What the build is given of a set: the structure list, the classification (SCOPe
    sets), the sequence database of the profiles, and for VERSION the entries fetched and
    the clusters skipped (PDB sets)."""
    listing: str
    classification: Optional[str]
    db: str
    entries: Dict[str, str] = dataclasses.field(default_factory=dict)
    skipped: List[str] = dataclasses.field(default_factory=list)


def pdb_templates(s, opts, files, cache):
    from korvane.databases.pdb import prepare_pdb, protein_sequences     # gemmi: PDB sets only
    listing, entries, skipped = prepare_pdb(s, opts, files, cache)
    db = opts.db or protein_sequences(files[s.sequences], os.path.join(cache, "pdb_seqres_protein.fa"))
    return Templates(listing, None, db, entries, skipped)


def scope_templates(s, opts, files, cache):
    sequences = files[sequences_key(s, opts.all_sequences)]
    listing, classification = prepare_scope(s, files, sequences, cache)
    return Templates(listing, classification, opts.db or sequences)


def run(argv, here):
    opts, name, out = parse_args(argv, os.environ.get("KORVANE_DATABASES_MIRROR", ""))
    if opts.list_only:
        return list_sets()
    if not shutil.which("curl"):
        raise Refusal("curl is needed (Debian package curl)")
    s = SETS[name]
    out = os.path.abspath(out.rstrip("/") or "/")
    cache = out + ".download"
    os.makedirs(cache, exist_ok=True)
    lock = lock_downloads(cache)
    start_record(cache)
    end_orphans(cache)
    files = fetch_set(s, opts, cache)
    if opts.download_only:      # no build, yet a program without build_library.py refuses as ever
        place = find_builder(here)
    else:
        place = installation(here, os.environ.get("KORVANEDIR", ""), os.environ.get("BUILD"))
    if s.is_pdb:        # a PDB set's entries are downloads too
        templates = pdb_templates(s, opts, files, cache)
    elif not opts.download_only:
        templates = scope_templates(s, opts, files, cache)
    os.close(lock)      # the downloads are done: the tasks of a job array build at once
    if opts.download_only:
        log("%s: downloaded into %s" % (PROGRAM, cache))
        return
    build_args = build_arguments(s, opts, out, templates.listing, templates.classification, templates.db)
    version_path = os.path.join(cache, "VERSION")
    write_atomically(version_path, version_text(name, s, URLS, files, templates.entries,
                                                opts.mirror, build_args, templates.skipped))
    run_builder(place, opts, out, version_path, build_args, os.environ.get("WORK"))
