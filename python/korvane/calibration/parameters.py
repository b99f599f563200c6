"""The parameter file: its lines from a fitted model, the checks of the settings that go
into it, and the write that korvane's own reader must accept first."""

import math
import os
import sys
from dataclasses import dataclass

from korvane.common.processes import run
from korvane.calibration.forms import DOMAIN_TERMS, FOLD_TERMS, FORMAT3_TERM, TM_TERMS, TMSD_MIN


@dataclass(frozen=True)
class Settings:
    """The settings of a fit that the parameter file and the figures carry."""
    top: int            # hits with a measured null alignment (top_n)
    z_floor: float      # floor of the null score under the square root
    confident: float    # probability of a confident hit
    folds: int          # folds of the family-wise cross-validation
    fold_counts: str    # --fold-counts ("4,5,6"), or None


def parameter_lines(model, settings, lib_line):
    fold = dict(zip([f for _, f in FOLD_TERMS + [FORMAT3_TERM]], [0.0] * (len(FOLD_TERMS) + 1)))
    if not set(model.features) <= set(fold):
        sys.exit("fit-confidence: the parameter file has no coefficient for %s"
                 % ", ".join(sorted(set(model.features) - set(fold))))
    fold.update(zip(model.features, model.fold[1:]))
    lines = [
        "# korvane confidence parameters: probability of the same fold, of the template's fold, "
        "expected TM-score and E-value of a hit",
        lib_line,
        "format 3",
        "top_n %d" % settings.top,
        "z_floor %g" % settings.z_floor,
        "b0 %.6g" % model.fold[0],
        "b_z %.6g" % fold["Z"],
        "confident %g" % settings.confident,
    ]
    lines += ["%s %.6g" % (name, fold[f]) for name, f in FOLD_TERMS[1:]]
    dom = dict(zip([n for n, _ in DOMAIN_TERMS], model.dom[1:]))
    lines += ["dom_b0 %.6g" % model.dom[0]] + ["%s %.6g" % (n, dom[n]) for n, _ in DOMAIN_TERMS if n != "dom_sqztcov"]
    lines += ["tm_b0 %.6g" % model.tm[0]] + ["tm_%s %.6g" % (n, c) for (n, _), c in zip(TM_TERMS, model.tm[1:])]
    lines += ["tmsd_b0 %.6g" % model.tmsd[0]]
    lines += ["tmsd_%s %.6g" % (n, c) for (n, _), c in zip(TM_TERMS, model.tmsd[1:])]
    lines += ["tmsd_min %g" % TMSD_MIN, "null_mu %.6g" % model.null_mu, "null_beta %.6g" % model.null_beta]
    lines += ["%s %.6g" % (FORMAT3_TERM[0], fold[FORMAT3_TERM[1]]), "dom_sqztcov %.6g" % dom["dom_sqztcov"]]
    return lines


def check_options(settings):
    """Refuses, before anything runs, values that would make a parameter file korvane
    refuses (or no fit at all)."""
    if not 1 <= settings.top <= 1000000:
        sys.exit("fit-confidence: --top must be a whole number from 1 to 1000000, got %d" % settings.top)
    if not (math.isfinite(settings.z_floor) and settings.z_floor > 0):
        sys.exit("fit-confidence: --z-floor must be a positive number, got %g" % settings.z_floor)
    if not 0.0 <= settings.confident <= 1.0:  # NaN fails both
        sys.exit("fit-confidence: --confident must be a probability from 0 to 1, got %g" % settings.confident)
    if settings.folds < 2:
        sys.exit("fit-confidence: --folds must be at least 2, got %d" % settings.folds)


def write_checked(out_path, lines, build):
    """Writes the parameter file only when korvane reads it and it gives every hit finite
    figures (korvane_confidence -check, korvane's own reader and check); else stops."""
    tmp = out_path + ".tmp"
    with open(tmp, "w") as fo:
        fo.write("".join(l + "\n" for l in lines))
    status, _, err = run([os.path.join(build, "korvane_confidence"), "-check", tmp])
    if status != 0:
        os.remove(tmp)
        sys.exit("fit-confidence: korvane would refuse the fitted parameters (%s); %s not written"
                 % (err.strip(), out_path))
    os.replace(tmp, out_path)
