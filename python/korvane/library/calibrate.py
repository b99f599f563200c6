"""A library's own calibration: data/confidence.params fitted by fit-confidence on the
library's classification and TM-align table, or why the bundled one is kept."""

import os
import re

from korvane.library.messages import log
from korvane.library.tools import run


CALIBRATION_MINIMUM = (20, 10, 10)   # queries, right pairs, unrelated pairs of a library's own calibration
# Pairs a library's own calibration aligns at most: its fit holds every pair in memory (about
# 2 kB each), so a large library keeps fewer templates per query than a search would.
CALIBRATION_PAIRS = 2000000


def calibration_prefilter(n):
    """KORVANE_PREFILTER of the scans of a library's own calibration, n templates: the
    search's own ("on": the best 200 or 3%) while n x kept pairs stay within
    CALIBRATION_PAIRS, else the best CALIBRATION_PAIRS / n (at least 50)."""
    kept = min(n, max(200, -(-3 * n // 100)))
    return "on" if n * kept <= CALIBRATION_PAIRS else str(max(50, CALIBRATION_PAIRS // n))


def recalibrate(build, out):
    """Fits data/confidence.params of the library in out (the staging directory) with
    tools/fit-confidence on its classification (sccs of TPLlib/sources.tsv, when it
    has one) and its TM-align table, scanning each template against the templates the
    prefilter keeps (so the cost grows with templates x kept templates, not with the
    square); returns the lines for the build report: the cross-validated figures, or why
    the bundled calibration was kept."""
    settings = build.settings
    here = settings.program_dir
    # beside this program: tools/ of the source tree, the build directory, an installation's share/korvane/tools
    fit = os.path.join(here, "fit-confidence")
    if not os.path.isfile(fit):
        return ["Calibration: the bundled one (no %s)." % fit]
    params = os.path.join(out, "data", "confidence.params")
    with open(os.path.join(out, "TPLlib", "INPUT", "list")) as f:
        n_templates = sum(1 for line in f if line.strip())
    cmd = ["/usr/bin/python3", fit, "--repo", out, "--build", os.path.abspath(settings.build_dir),
           "--work", os.path.join(settings.work, "confidence"), "--out", params + ".fitted",
           "--prefilter", calibration_prefilter(n_templates)]
    code, text, err = run(build, cmd)
    fitted = code == 0 and os.path.exists(params + ".fitted")
    lines = text.splitlines()
    # The counts come before the fit: a library too small for one is told so even when the
    # fit failed on it.
    counts = re.search(r"^Queries: ([0-9]+) .*\nLabelled pairs: [0-9]+, right ([0-9]+) .*, unrelated ([0-9]+);",
                       text, re.MULTILINE)
    sizes = tuple(int(v) for v in counts.groups()) if counts else (0, 0, 0)
    too_small = not all(v >= m for v, m in zip(sizes, CALIBRATION_MINIMUM))
    if not fitted and not (counts and too_small):
        why = (err.strip().splitlines() or ["exit %d" % code])[-1]
        log("recalibrate: tools/fit-confidence failed, the bundled calibration is kept: " + why)
        return ["Calibration: the bundled one; tools/fit-confidence failed on this library: %s" % why]
    if too_small:
        if fitted:
            os.remove(params + ".fitted")
        why = ("too small a library for a calibration of its own: %d queries, %d right and %d unrelated pairs "
               "(at least %d, %d and %d)" % (sizes + CALIBRATION_MINIMUM))
        log("recalibrate: the bundled calibration is kept: " + why)
        return ["Calibration: the bundled one; " + why + "."] + ["  " + l for l in lines if l.startswith("Truth:")]
    os.replace(params + ".fitted", params)
    start = next((i for i, l in enumerate(lines) if l.startswith("Chosen:")), 0)
    end = next((i for i, l in enumerate(lines) if l.startswith("In sample")), len(lines))
    truth = "classification and TM-align table" if any(l.startswith("Truth:") for l in lines) else "TM-align table"
    log("recalibrate: data/confidence.params fitted on this library's " + truth)
    counts = ([l for l in lines if l.startswith(("Queries:", "Labelled pairs:"))] +
              [l for l in lines if l.startswith(("Truth:", "Scan:"))])
    return (["Calibration: data/confidence.params fitted by tools/fit-confidence on this library's %s."
             % truth] + ["  " + l for l in counts] + ["  " + l for l in lines[start:end] if l.strip()])
