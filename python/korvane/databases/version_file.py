"""TPLlib/VERSION of a library this program builds: the set, its source, release and date,
each downloaded file with its sha256 and size (a PDB set's entries by the sha256 of their
sha256sum list), the clusters skipped and the build's command line."""

import datetime
import hashlib
import os

from korvane.common.installation import version
from korvane.databases.checks import sha256
from korvane.databases.messages import PROGRAM


def version_text(name, s, urls, files, entries, mirror, build_args, skipped=()):
    lines = ["# %s %s: what this library was built from" % (PROGRAM, version()),
             "set\t" + name, "title\t" + s.title, "source\t" + s.source, "release\t" + s.release,
             "date\t" + datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")]
    if mirror:
        lines.append("mirror\t" + mirror)
    for key in sorted(files):
        lines.append("file\t%s\tsha256 %s\t%d bytes" % (urls[key], sha256(files[key]), os.path.getsize(files[key])))
    if entries:
        listing = "".join("%s  %s\n" % (sha256(entries[e]), os.path.basename(entries[e])) for e in sorted(entries))
        lines.append("entries\t%d files from %s\tsha256 of their sha256sum list %s"
                     % (len(entries), urls["pdb-entry"], hashlib.sha256(listing.encode()).hexdigest()))
    lines += ["skipped\t" + line for line in skipped]
    lines.append("build\ttools/build-library " + " ".join(build_args))
    return "\n".join(lines) + "\n"
