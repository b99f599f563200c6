"""The templates' korvane inputs: a .inp file of each (korvane_mkinp, from its PSSM,
reprof and DSSP files), TPLlib/INPUT/list and the prediction library data/dphipsiss_pred
(korvane_mkpredlib)."""

import os
import re
import sys

from korvane.library.textfiles import write_lines
from korvane.library.tools import run


def mkinp(build, c, out, template):
    """The .inp file of chain c (a template's with its DSSP file) as out."""
    cmd = [os.path.join(build.settings.build_dir, "korvane_mkinp")]
    cmd += ["-pssm", c.pssm, "-fasta", c.fasta] if c.pssm else ["-fasta", c.fasta]
    cmd += ["-reprof", c.reprof]
    if template:
        cmd += ["-dssp", c.dssp]
    cmd += ["-o", out]
    code, _, err = run(build, cmd)
    if code != 0:
        sys.exit("korvane_mkinp failed on %s: %s" % (c.name, err.strip()))


def fresh_dir(path, pattern):
    """Creates path and removes its files matching pattern (outputs of an earlier build)."""
    os.makedirs(path, exist_ok=True)
    for f in os.listdir(path):
        if re.search(pattern, f):
            os.remove(os.path.join(path, f))


def write_templates(build, out, templates):
    """TPLlib/INPUT/all/*.inp, TPLlib/INPUT/list and data/dphipsiss_pred; returns
    korvane_mkpredlib's statistics line."""
    tpl_dir = os.path.join(out, "TPLlib", "INPUT", "all")
    fresh_dir(tpl_dir, r"\.inp$")
    for c in templates:
        mkinp(build, c, os.path.join(tpl_dir, c.name + ".inp"), True)
    write_lines(os.path.join(out, "TPLlib", "INPUT", "list"), [c.name for c in templates])

    os.makedirs(os.path.join(out, "data"), exist_ok=True)
    paths = os.path.join(out, "TPLlib", "INPUT", "paths.tmp")
    write_lines(paths, [os.path.join(tpl_dir, c.name + ".inp") for c in templates])
    cmd = [os.path.join(build.settings.build_dir, "korvane_mkpredlib"),
           "-o", os.path.join(out, "data", "dphipsiss_pred"), "-list", paths]
    code, _, err = run(build, cmd)
    os.remove(paths)
    if code != 0:
        sys.exit("korvane_mkpredlib failed: " + err)
    return err.strip()
