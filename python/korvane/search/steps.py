"""The steps of a query, each reused when its inputs are unchanged: psiblast's profile,
reprof, korvane_mkinp's .inp file and the scan (result file, hit table and the top hits'
alignments). A step's programs write into a private directory and their files move into
place only when the step succeeded."""

import os

from korvane.common.errors import Refusal
from korvane.common.fieldtools import PSIBLAST_OPTIONS
from korvane.common.files import digest, read_bytes, read_library_text, remove_path, write_or_refuse
from korvane.common.formats import lines_of
from korvane.common.processes import run
from korvane.common.text import shown
from korvane.search.alignments import read_alignments
from korvane.search.packs import remake_bad_pack, screen_pack_warning
from korvane.search.terminal import ROUTINE_LINES


class Steps:
    """Remembers, per query directory, the key of every finished step (.steps/<step>)."""

    def __init__(self, qdir):
        self.dir = os.path.join(qdir, ".steps")
        os.makedirs(self.dir, exist_ok=True)

    def key(self, step):
        """The key the step last finished with, None when it has not."""
        stamp = os.path.join(self.dir, step)
        return read_bytes(stamp).decode(errors="replace") if os.path.exists(stamp) else None

    def done(self, step, key, outputs):
        stamp = os.path.join(self.dir, step)
        return (os.path.exists(stamp) and read_bytes(stamp).decode(errors="replace") == key
                and all(os.path.exists(o) for o in outputs))

    def finish(self, step, key, warnings=""):
        """The step's key, and what its program warned (<step>.warnings), passed on again when
        a rerun reuses the step."""
        if warnings:
            write_or_refuse(os.path.join(self.dir, step + ".warnings"), warnings)
        write_or_refuse(os.path.join(self.dir, step), key)

    def warnings(self, step):
        path = os.path.join(self.dir, step + ".warnings")
        return read_library_text(path) if os.path.exists(path) else ""

    def forget(self, step, outputs):
        for path in [os.path.join(self.dir, step), os.path.join(self.dir, step + ".warnings")] + outputs:
            if os.path.exists(path):
                os.remove(path)


class Scratch:
    """A private directory of this process in the query's directory (.part.<pid>): the programs
    write there and their files move into place only when the step succeeded; it is removed
    however the step ends."""

    def __init__(self, q):
        self.dir = os.path.join(q.dir, ".part.%d" % os.getpid())

    def __enter__(self):
        remove_path(self.dir)
        os.makedirs(self.dir)
        return self

    def path(self, final):
        return os.path.join(self.dir, os.path.basename(final))

    def keep(self, outputs):
        for o in outputs:
            os.replace(self.path(o), o)

    def __exit__(self, *exc):
        remove_path(self.dir)


def fail_step(what, query, code, err, progress):
    lines = [line for line in lines_of(err.strip()) if not ROUTINE_LINES.fullmatch(line)]
    progress.relay("\n".join(lines[:-1]))
    how = "killed by signal %d" % -code if code < 0 else "exit %d" % code
    raise Refusal("%s failed on %s (%s)%s" % (what, query, how, (": " + shown(lines[-1])) if lines else ""))


def profile_step(q, search):
    """psiblast's PSSM, or None when it found nothing (the profile then comes from BLOSUM62)."""
    pssm = q.path + ".pssm"
    key = digest(q.seq, search.db_id, PSIBLAST_OPTIONS)
    stamp_none = key + "\nnone"
    if q.steps.done("psiblast", key, [pssm]):
        search.progress.relay(q.steps.warnings("psiblast"))
        return pssm
    if q.steps.done("psiblast", stamp_none, []):
        search.progress.relay(q.steps.warnings("psiblast"))
        return None
    q.steps.forget("psiblast", [pssm])
    search.progress.show("%s: psiblast against %s" % (q.label, shown(search.db_label)))
    with Scratch(q) as scratch:
        code, _, err = run([search.programs.psiblast, "-query", q.fasta, "-db", search.db_name] + PSIBLAST_OPTIONS +
                           ["-num_threads", str(search.threads), "-out_ascii_pssm", scratch.path(pssm),
                            "-out", os.devnull], cwd=search.db_folder)
        if code != 0:
            fail_step("psiblast", q.name, code, err, search.progress)
        warnings = search.progress.relay(err)
        found = os.path.exists(scratch.path(pssm))
        if found:
            scratch.keep([pssm])
    q.steps.finish("psiblast", key if found else stamp_none, warnings)
    return pssm if found else None


def run_step(q, search, step, key, outputs, command, doing, env=None, screen=None):
    """Runs command(scratch) unless the step finished with this key; the outputs of an older
    run go first, the new ones move into place when the program succeeded. screen(err) takes
    out of the program's standard error what korvane-search deals with itself."""
    if q.steps.done(step, key, outputs):
        search.progress.relay(q.steps.warnings(step))
        return
    q.steps.forget(step, outputs)
    search.progress.show("%s: %s" % (q.label, doing))
    with Scratch(q) as scratch:
        cmd = command(scratch)
        code, _, err = run(cmd, env)
        if code != 0 or not all(os.path.exists(scratch.path(o)) for o in outputs):
            fail_step(os.path.basename(cmd[0]), q.name, code, err, search.progress)
        warnings = search.progress.relay(screen(err) if screen else err)
        scratch.keep(outputs)
    q.steps.finish(step, key, warnings)


def reprof_step(q, search, pssm):
    out = q.path + ".reprof"
    source = pssm or q.fasta
    run_step(q, search, "reprof", digest(read_bytes(source)), [out],
             lambda s: [search.programs.reprof, "-i", source, "-o", s.path(out)], "reprof")
    return out


def mkinp_step(q, search, pssm, reprof):
    inp = q.path + ".inp"
    source = ["-pssm", pssm, "-fasta", q.fasta] if pssm else ["-fasta", q.fasta]
    key = digest(read_bytes(pssm) if pssm else "-", read_bytes(q.fasta), read_bytes(reprof))
    run_step(q, search, "mkinp", key, [inp],
             lambda s: [search.programs.korvane_mkinp] + source + ["-reprof", reprof, "-o", s.path(inp)],
             "korvane_mkinp")
    return inp


def korvane_env(search):
    return dict(os.environ, KORVANEDIR=search.library, OMP_NUM_THREADS=str(search.threads),
                KORVANE_TEMPLATE_PACK=search.pack.path)


# The scan aligns at least this many top hits again for their alignments file (a few
# alignments more than its ten null alignments), so that a rerun with a larger --top up to
# it reuses the scan.
TOP_ALIGNED_AT_LEAST = 10


def scan_step(q, search, inp):
    """The result file, the hit table and the alignments of the top hits (the scan's
    <query>.aln, kept in .steps), written into the step's private directory, which is empty,
    so korvane_omp never skips the query for an old result file. Returns the three paths
    (None for the alignments of no hit). korvane_omp decides --prefilter auto itself."""
    outputs = [q.path + ".out", q.path + ".hits"]
    needed = min(search.top, search.templates or 0)
    if needed:
        outputs.append(os.path.join(q.steps.dir, q.name + ".aln"))
    key, aligned = scan_key(q, search, inp, needed)
    run_step(q, search, "scan", key, outputs,
             lambda s: [search.programs.korvane_omp, "-q", inp, "-type", "8", "-odir", s.dir, "-quiet",
                        "--prefilter", search.prefilter_asked] + (["--alignments", str(aligned)] if aligned else []),
             "scanning the template library", korvane_env(search), lambda err: screen_pack_warning(search, err))
    remake_bad_pack(search)
    q.steps.forget("align", [os.path.join(q.steps.dir, "top-alignments.txt")])  # an older korvane-search's
    return outputs + [None] * (3 - len(outputs))


def scan_key(q, search, inp, needed):
    """(the scan's key, how many top hits it aligns): its inputs and that number. A scan of
    the same inputs that aligned at least the needed number is reused; a new one aligns
    TOP_ALIGNED_AT_LEAST at least (none when none is needed)."""
    inputs = digest(read_bytes(inp), search.library_id, search.prefilter, "top alignments")
    before = (q.steps.key("scan") or "").split("\n")
    if len(before) == 2 and before[0] == inputs and before[1].isdigit() and int(before[1]) >= needed:
        return "\n".join(before), int(before[1])
    aligned = min(max(needed, TOP_ALIGNED_AT_LEAST), search.templates or 0) if needed else 0
    return "%s\n%d" % (inputs, aligned), aligned


def top_alignments(path):
    """{rank: TopAlignment} of the scan's alignments file; {} for none."""
    return read_alignments(read_library_text(path), path) if path else {}
