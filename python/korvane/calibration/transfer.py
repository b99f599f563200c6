"""--transfer: each form of the fold logit fitted on one of two libraries of disjoint
families made from the library and applied to the other."""

from korvane.calibration.evaluation import TRANSFER_BIN, figures, worst_bin_named
from korvane.calibration.fitting import cross_validate, fit_model
from korvane.calibration.forms import TRANSFER_FORMS
from korvane.calibration.hits import build_hits
from korvane.calibration.labels import make_folds


def transfer_figures(hits, confident):
    """(top-1 raw score, top-1 table order, queries with a right template, right top hits
    confident at no wrong confident top hit (the fraction, or None with a wrong confident
    top hit), ROC area, worst bin of >= TRANSFER_BIN of the 10 first hits, of every pair)."""
    f = figures(hits, lambda h: True, confident)
    clean = f["confident_right"] if f["confident_wrong"] == 0 else None
    return (f["top1_raw"], f["top1"], f["with_relative"], clean, f["roc"], worst_bin_named(f["bins"], TRANSFER_BIN),
            worst_bin_named(f["pair_bins"], TRANSFER_BIN))


def print_transfer(queries, templates, lengths, scans, tm, families, src, settings, numbers, sccs):
    """Two libraries of disjoint families (the library's queries split in two halves by
    family, each half scanned against its own templates only): each form of the fold logit
    fitted on one and applied to the other, both ways, beside the same form cross-validated
    by family inside the library it is applied to."""
    halves = make_folds(queries, src, 2)
    libs = []
    for half in halves:
        lib_templates = [t for t in templates if t in set(half)]
        hs = build_hits(half, lib_templates, lengths, scans, tm, families, settings.top, numbers,
                        sccs=sccs)
        libs.append((half, lib_templates, hs))
    print("Transfer between two libraries of disjoint families (A: %d queries, %d templates; B: %d, %d): fitted on one, "
          "applied to the other, against family-wise cross-validation (%d folds) inside it; top-1 raw / table "
          "order of right top hits; confident at p >= %.2f with no wrong confident top hit ('wrong' when there is "
          "one); ROC; worst bin of >= %d hits, of the 10 first / of every pair:"
          % (len(libs[0][0]), len(libs[0][1]), len(libs[1][0]), len(libs[1][1]), settings.folds, settings.confident,
             TRANSFER_BIN))
    for label, features, opts in TRANSFER_FORMS:
        print("  %s" % label)
        for (src_name, (_, _, train)), (dst_name, (dst_queries, dst_templates, test)) in (
                (("A", libs[0]), ("B", libs[1])), (("B", libs[1]), ("A", libs[0]))):
            model = fit_model([h for hs in train.values() for h in hs], features, full=False, **opts)
            evalues = []
            for hs in test.values():
                for h in hs:
                    model.apply(h, len(dst_templates), evalues)
            moved = transfer_figures(test, settings.confident)
            cross_validate(test, make_folds(dst_queries, src, settings.folds), features, len(dst_templates),
                           numbers, full=False, **opts)
            inside = transfer_figures(test, settings.confident)
            for label, f in (("%s -> %s" % (src_name, dst_name), moved), ("inside %s" % dst_name, inside)):
                print("    %-9s top-1 %3d / %3d of %3d; confident %5s; ROC %.3f; worst bin %s / %s"
                      % (label, f[0], f[1], f[2], "wrong" if f[3] is None else "%.3f" % f[3], f[4], f[5], f[6]))
    print()
