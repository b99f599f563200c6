"""Structures as the measurements of models compare them: CA atoms rewritten in TM-align's
exact columns, and TM-align's TM-score of a model against the real structure."""

import re
import subprocess
import sys


def ca_atom(line):
    """An ATOM record of the CA atom of an ATOM or HETATM line, written anew: TM-align reads
    the atom name from its exact columns only."""
    return "ATOM  %s  CA  %s  1.00  0.00           C" % (line[6:11], line[17:54])


def tm_score(model, real):
    """TM-align's TM-score of model against real, normalised by the real structure."""
    p = subprocess.run(["TMalign", model, real], stdout=subprocess.PIPE, universal_newlines=True)
    scores = re.findall(r"TM-score= ([0-9.]+) \(if normalized by length of Chain_2", p.stdout)
    if p.returncode != 0 or not scores:
        sys.exit("TMalign failed on %s and %s" % (model, real))
    return float(scores[0])
