"""One query from its sequence to its files: the steps in order with its directory locked
against other runs, the alignment files and models of the top hits, hits.tsv, hits.json
and the report page."""

import os
import re

from korvane.common.errors import Refusal
from korvane.common.files import read_input_text, remove_temporaries, write_or_refuse
from korvane.common.locks import FileLock
from korvane.common.text import shown
from korvane.report.pages import write_report
from korvane.search.alignments import alignment_path, fasta_alignment, full_rows, pir_alignment, read_hits, wrap
from korvane.search.models import inp_sequence, write_model
from korvane.search.steps import Steps, mkinp_step, profile_step, reprof_step, scan_step, top_alignments
from korvane.search.tables import classify, write_tables


def write_hit_files(q, search, rank, hit, block):
    """alignment_K.fasta, alignment_K.pir and model_K.pdb of hit K; returns a note or None."""
    tname = hit["template"]
    tinp = os.path.join(search.library, "TPLlib", "INPUT", "all", tname + ".inp")
    tseq = inp_sequence(tinp)
    if block is None or block.template != tname:
        raise Refusal("the alignments of %s lack the template %s" % (q.name, shown(tname)))
    path = alignment_path(block, q.seq, tseq)
    if not path:
        return "hit %d (%s): empty alignment, no files" % (rank, shown(tname))
    qrow, trow = full_rows(q.seq, tseq, path)
    q.rows[rank] = (qrow, trow)
    qd = q.dir
    write_or_refuse(os.path.join(qd, "alignment_%d.fasta" % rank), fasta_alignment(q.name, tname, hit, qrow, trow))
    write_or_refuse(os.path.join(qd, "alignment_%d.pir" % rank),
                    pir_alignment(q.name, tname, hit, qrow, trow, len(tseq), len(q.seq)))
    return write_model(q, search, rank, hit, tseq, qrow, trow)


def prepare_query_dir(q):
    q.path = os.path.join(q.dir, q.name)
    q.fasta = q.path + ".fasta"
    text = ">%s %s\n%s\n" % (q.name, q.title, "\n".join(wrap(q.seq, 60)))
    if not (os.path.exists(q.fasta) and read_input_text(q.fasta) == text):
        write_or_refuse(q.fasta, text)


def search_one(q, search):
    """The query's steps, with its directory locked against other runs for all of them."""
    q.dir = os.path.join(search.outdir, q.name)
    q.steps = Steps(q.dir)

    def waiting(process):
        return "%s: waiting for another korvane-search run%s to finish with %s/" % (q.name, process,
                                                                                 shown(q.dir))
    with FileLock(os.path.join(q.steps.dir, "lock"), search.progress.note, waiting):
        remove_temporaries(q.dir)
        remove_temporaries(q.steps.dir)
        return search_locked(q, search)


def search_locked(q, search):
    prepare_query_dir(q)
    pssm = profile_step(q, search)
    if pssm is None:
        search.progress.note("%s: psiblast found no homologue in %s: profile from the sequence alone (BLOSUM62)"
                             % (q.name, shown(search.db_label)))
    reprof = reprof_step(q, search, pssm)
    inp = mkinp_step(q, search, pssm, reprof)
    _, hits_path, alignments_path = scan_step(q, search, inp)
    hits = read_hits(hits_path)
    classify(hits, search)
    top = hits[:search.top]
    blocks = top_alignments(alignments_path)
    notes = []
    for rank, hit in enumerate(top, start=1):
        note = write_hit_files(q, search, rank, hit, blocks.get(rank))
        if note:
            notes.append(note)
    for stale in stale_hit_files(q.dir, len(top)):
        os.remove(stale)
    notes += write_tables(q, search, hits)
    write_report(q.dir, search.library)
    return hits, pssm is not None, notes


def stale_hit_files(qdir, top):
    """Files of hits beyond --top left by an earlier run with a larger --top."""
    out = []
    for f in os.listdir(qdir):
        m = re.fullmatch(r"(?:alignment|model)_([0-9]+)\.(?:fasta|pir|pdb|cif)", f)
        if m and int(m.group(1)) > top:
            out.append(os.path.join(qdir, f))
    return out
