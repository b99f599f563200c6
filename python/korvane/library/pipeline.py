"""A build from start to end: the stages in order (collect, prepare, cluster, profile,
the bundled data's benchmark, TM pairs), the library's files written into the staging
directory and published, or the report of a build that stops after a stage."""

import dataclasses
import os
import shutil
import signal
import sys

from korvane.library.bundled import PACKAGES, benchmark_pairs, package_sources, split, write_benchmark, write_queries
from korvane.library.calibrate import recalibrate
from korvane.library.cluster import blast_db, cluster, cluster_mmseqs, describe, identities, mmseqs_clusters
from korvane.library.collect import classify, collect, file_sources, read_classification
from korvane.library.inputs import write_templates
from korvane.library.messages import log, timed
from korvane.library.outputs import (copy_reference_files, method_lines, write_coordinates, write_report,
                                     write_sequence_db, write_sources)
from korvane.library.prepare import prepare
from korvane.library.profile import profile, profile_db
from korvane.library.publish import plan_library, remove_stale_staging, stage_and_publish
from korvane.library.settings import MAX_LENGTH, MIN_LENGTH, LibraryBuild
from korvane.library.tm_pairs import tm_pairs, write_tm_pairs
from korvane.library.tools import lock_cache


def build_library(settings):
    """Builds the library that settings ask for (or its first stages, or a shard's share)."""
    plan = plan_library(settings)
    build = LibraryBuild(dataclasses.replace(settings, work=plan.work))
    settings = build.settings
    lock_cache(build, settings.work)
    if not settings.shard:
        remove_stale_staging(plan)
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    sources = (file_sources(build, settings.structures, settings.structure_lists) if settings.from_files
               else package_sources(build))
    chains = timed("collect", collect, build, sources, settings.work, settings.domains)
    if settings.classification:
        classify(chains, read_classification(settings.classification))
    if settings.stop_after == "collect":
        return report(build)
    chains = timed("prepare", prepare, build, chains, settings.work)
    if settings.stop_after == "prepare":
        return report(build)
    if not chains:
        sys.exit("no protein chain of %d to %d residues with a full backbone in the structure files"
                 % (MIN_LENGTH, MAX_LENGTH))
    db, ident, reps = clusters(build, chains)
    # made here, once, for the shards to share
    sequences = profile_db(build, settings.db, db, settings.work) if settings.only != "tm-pairs" else None
    if settings.stop_after == "cluster":
        return report(build)
    if settings.only == "tm-pairs":
        return publish_tm_pairs(build, plan, reps)
    timed("profile", profile, build, reps, sequences, settings.work)
    if settings.stop_after == "profile":
        return report(build)
    templates, queries = split(build, reps, settings.from_files)
    if settings.shard:
        return shard_tm_pairs(build, templates, queries)
    pairs = [] if settings.from_files else timed("benchmark", benchmark_pairs, build, templates, ident, settings.work)
    if settings.stop_after == "benchmark":
        return report(build)
    rows = None if settings.no_tm_pairs else timed("tm-pairs", tm_pairs, build, templates, queries, settings.work,
                                                   settings.tm_partners)
    origin = ("%d structure files" % len(sources) if settings.from_files
              else "the packages: " + ", ".join(PACKAGES))

    def write(out):
        stats = timed("write", write_library, build, out, chains, templates, queries, pairs, rows)
        calibration = timed("recalibrate", recalibrate, build, out) if settings.recalibrate and rows else []
        if settings.from_files:
            calibration[:0] = method_lines(settings, rows)
        return write_report(build, out, origin, templates, queries, pairs, stats, len(chains), calibration)

    for line in stage_and_publish(plan, write):
        log(line)


def clusters(build, chains):
    """The BLAST database of the chains, their identities (blastp; none with MMseqs2) and
    the clusters' representatives, described."""
    settings = build.settings
    db = blast_db(build, chains, settings.work)
    if settings.cluster == "blastp":
        ident = timed("cluster", identities, build, chains, db, settings.work)
        reps = cluster(build, chains, ident)
    else:
        ident = {}      # the benchmark set of the bundled data is made with blastp only
        reps = cluster_mmseqs(build, chains, timed("cluster", mmseqs_clusters, build, chains, db, settings.work,
                                                   settings.cluster, settings.coverage / 100))
    describe(reps, chains)
    return db, ident, reps


def publish_tm_pairs(build, plan, reps):
    """--only tm-pairs: TPLlib/tm-pairs.tsv and TPLlib/sources.tsv anew, the rest of the
    library as it is."""
    settings = build.settings
    templates, queries = split(build, reps, settings.from_files)
    rows = tm_pairs(build, templates, queries, settings.work, settings.tm_partners)

    def write(out):
        os.makedirs(os.path.join(out, "TPLlib"), exist_ok=True)
        write_tm_pairs(out, rows)
        write_sources(out, templates, queries, bool(settings.classification))

    stage_and_publish(plan, write)


def shard_tm_pairs(build, templates, queries):
    """The TM-align pairs of a --shard run, into the cache."""
    settings = build.settings
    if not settings.no_tm_pairs:
        timed("tm-pairs", tm_pairs, build, templates, queries, settings.work, settings.tm_partners)
    log("tools/build-library: shard %d of %d done; when every shard is, the same build without --shard "
        "makes the library from the cache" % settings.shard)


def write_library(build, out, chains, templates, queries, pairs, tm_rows):
    """Every file of the library, written into out (the staging directory); returns
    korvane_mkpredlib's statistics line."""
    settings = build.settings
    stats = write_templates(build, out, templates)
    if not settings.from_files:
        write_queries(build, out, queries)
        write_benchmark(build, out, pairs)
    copy_reference_files(settings.repo, out)
    write_coordinates(os.path.join(out, "TPLlib", "PDB"), templates,
                      os.path.join(out, "TPLlib", "INPUT", "all"), settings.work)
    if queries:
        write_coordinates(os.path.join(out, "examples", "queries", "PDB"), queries,
                          os.path.join(out, "examples", "queries"), settings.work)
    write_sequence_db(out, chains)
    if tm_rows is not None:
        write_tm_pairs(out, tm_rows)      # (an earlier build's table is not carried over)
    write_sources(out, templates, queries, bool(settings.classification))
    if settings.version_file:
        shutil.copyfile(settings.version_file, os.path.join(out, "TPLlib", "VERSION"))
    return stats


def report(build):
    """The log of a build that stops after a stage: what it split and skipped."""
    for what, why, became in build.splits:
        log("  split %s: %s: %s" % (what, why, became))
    log("skipped %d:" % len(build.skipped))
    for what, why in build.skipped:
        log("  skipped %s: %s" % (what, why))
