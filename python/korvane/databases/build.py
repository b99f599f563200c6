"""Building the library: tools/build-library's build_library.py, found beside this program
(the source tree's tools/, the build tree) or in an installation's share/korvane/tools, run
as a child into DIR with its cache in DIR.build-cache."""

import dataclasses
import os
from typing import Optional

from korvane.common.errors import Refusal
from korvane.databases.children import run_child
from korvane.databases.messages import PROGRAM, log


@dataclasses.dataclass(frozen=True)
class Installation:
    builder: str        # build_library.py
    repo: str           # the directory of data/blosum62.qij
    build: str          # the directory of korvane_mkinp


def builder_script(here):
    """build_library.py beside the program in here, or in ../share/korvane/tools; or None."""
    return next((p for p in (os.path.join(here, "build_library.py"),
                             os.path.join(here, "..", "share", "korvane", "tools", "build_library.py"))
                 if os.path.isfile(p)), None)


def find_builder(here):
    script = builder_script(here)
    if not script:
        raise Refusal("build_library.py must be beside this program or in ../share/korvane/tools")
    return os.path.realpath(script)


def installation(here, korvanedir, build_dir):
    """What the build needs beside the program in here (the source tree's tools/, or an
    installation's bin/; both with the data in ../share/korvane/); korvanedir ($KORVANEDIR)
    may name the data's directory, build_dir ($BUILD) korvane_mkinp's."""
    script = builder_script(here)
    repo = next((r for r in (os.path.join(here, "..", "share", "korvane"), korvanedir)
                 if r and os.path.isfile(os.path.join(r, "data", "blosum62.qij"))), None)
    build = build_dir or next(
        (b for b in (here, os.path.join(here, "..", "build")) if os.access(os.path.join(b, "korvane_mkinp"), os.X_OK)),
        None)
    if not (script and repo and build):
        raise Refusal("build_library.py, korvane's data/ and korvane_mkinp must be beside this program "
             "(an installation or the source tree with build/); BUILD names korvane_mkinp's directory")
    return Installation(os.path.realpath(script), os.path.realpath(repo), os.path.realpath(build))


def build_arguments(s, opts, out, listing, classification, db):
    """build-library's options for the set (also what VERSION says the library was built
    with)."""
    args = ["--out", out]
    if classification:
        args += ["--classification", classification, "--domains"]
    args += ["--structure-list", listing, "--identity", str(s.identity), "--cluster", "mmseqs",
             "--db", db, "--jobs", opts.jobs]
    if opts.no_tm_pairs:
        args.append("--no-tm-pairs")
    else:
        args += ["--tm-partners", opts.tm_partners] + (["--recalibrate"] if opts.recalibrate else [])
    return args


def run_builder(place, opts, out, version_file, build_args, work: Optional[str]):
    """Runs build-library (one step of a build over a job array with --stop-after or
    --shard); a failed build ends this program with its status."""
    cmd = ["/usr/bin/python3", place.builder, "--repo", place.repo, "--build", place.build,
           "--version-file", version_file] + build_args
    if work:
        cmd += ["--work", work]
    step = (["--stop-after", "cluster"] if opts.stop_after else
            ["--shard", opts.shard] if opts.shard else [])
    if step:        # one step of a build over a job array: the library is made by the last
        cmd = [a for a in cmd if a != "--recalibrate"] + step
    log("%s: building the library in %s" % (PROGRAM, out))
    code, _, _ = run_child(cmd)
    if code != 0:
        raise SystemExit(code if code > 0 else 128 - code)
    if not step:
        log("%s: %s is ready: korvane-search --library %s" % (PROGRAM, out, out))
