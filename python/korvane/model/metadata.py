"""What the model files say of the model: the expected quality, the hit's fields as printable
text and the REMARK lines (also the mmCIF file's remark)."""

import re
import unicodedata
from dataclasses import dataclass

from korvane.model.residues import IDENTITY_WINDOW, aligned_pairs

BFACTOR_NOTE = ("LOCAL SEQUENCE IDENTITY TO THE TEMPLATE (%) OVER THE {} ALIGNED PAIRS AROUND THE RESIDUE; "
                "0 FOR RESIDUES WITH NO TEMPLATE RESIDUE (BUILT LOOPS AND ENDS)".format(2 * IDENTITY_WINDOW + 1))


@dataclass
class ModelFacts:
    """What the header of the model files tells: the hit (its fields as printable text, '-'
    where the hit table has none), the method, the residues left out and the breaks, the
    alignment, the expected quality."""
    query: str
    rank: object
    template: str
    description: str
    prob: float
    evalue: str
    score: str
    pairs: str
    ident: str
    qrange: str
    trange: str
    exptm: str
    tmsd: str
    tprob: str
    method: str
    method_note: str
    not_modelled: str
    breaks: str
    qrow: str
    trow: str
    quality: str
    quality_reason: str


def model_facts(hit, query_name, rank, qrow, trow, confident, method, method_note, not_modelled, breaks):
    """The ModelFacts of the model of a hit (a row of the hit table, "prob" a number)."""
    ident = identity_of(hit, qrow, trow)
    prob = float(hit.get("prob", 0.0))
    grade, reason = quality(prob, confident, ident)
    return ModelFacts(
        query=query_name, rank=rank, template=hit_field(hit, "template"), description=hit_field(hit, "description"),
        prob=prob, evalue=hit_field(hit, "evalue"), score=hit_field(hit, "score"), pairs=hit_field(hit, "pairs"),
        ident=hit_field(hit, "ident", "%.1f" % ident), qrange=hit_field(hit, "qrange"),
        trange=hit_field(hit, "trange"), exptm=hit_field(hit, "exptm"), tmsd=hit_field(hit, "tmsd"),
        tprob=hit_field(hit, "tprob"), method=method, method_note=method_note, not_modelled=not_modelled,
        breaks=breaks, qrow=qrow, trow=trow, quality=grade, quality_reason=reason)


def quality(prob, confident, identity):
    """(grade, why) of the model of a hit of probability prob and this identity (%)."""
    if prob < confident:
        return "LOW", "PROBABILITY BELOW %.0f%%: THE TEMPLATE'S FOLD MAY WELL BE WRONG" % confident
    if identity >= 40.0:
        return "HIGH", "CONFIDENT, CLOSE RELATIVE (IDENTITY >= 40%)"
    return "MEDIUM", "CONFIDENT, DISTANT RELATIVE (IDENTITY < 40%): FOLD RIGHT, DETAILS LESS SO"


def hit_field(hit, key, default="-"):
    """A field of the hit table as printable text: undecodable bytes and control characters
    (a description may hold any) become '?'."""
    value = hit.get(key, default)
    if value is None or value == "":
        return default
    text = str(value).encode("utf-8", "replace").decode("utf-8")
    return "".join("?" if unicodedata.category(c) in ("Cc", "Zl", "Zp") else c for c in text)


def identity_of(hit, qrow, trow):
    try:
        return float(hit["ident"])
    except (KeyError, ValueError, TypeError):
        pairs = aligned_pairs(qrow, trow)
        qseq, tseq = qrow.replace("-", ""), trow.replace("-", "")
        return 100.0 * sum(qseq[q] == tseq[t] for q, t in pairs) / max(1, len(pairs))


def remark_lines(meta, prefix="REMARK   1 "):
    r = wrap_words("KORVANE-SEARCH MODEL %s OF %s ON TEMPLATE %s" % (meta.rank, meta.query, meta.template), 68)
    r += wrap_words("PROBABILITY %.1f%% EVALUE %s SCORE %s" % (meta.prob, meta.evalue, meta.score), 68)
    r += wrap_words("PAIRS %s IDENTITY %s%% QUERY %s TEMPLATE %s" % (meta.pairs, meta.ident, meta.qrange,
                                                                    meta.trange), 68)
    r.append("TEMPLATE DESCRIPTION %s" % meta.description[:47])
    r += wrap_words("EXPECTED QUALITY %s: %s" % (meta.quality, meta.quality_reason), 68)
    if meta.exptm != "-":
        r += wrap_words("EXPECTED TM-SCORE %s +- %s (THE QUERY'S STRUCTURE AGAINST THE TEMPLATE, NORMALISED "
                        "BY THE QUERY; TPROB %s%%)" % (meta.exptm, meta.tmsd, meta.tprob), 68)
    r += wrap_words("METHOD %s: %s" % (meta.method.upper(), meta.method_note), 68)
    r += wrap_words("NOT MODELLED (QUERY RESIDUES): %s" % meta.not_modelled, 68)
    r += wrap_words("CHAIN BREAKS (NO PEPTIDE BOND; TER IN THE PDB FILE) AFTER RESIDUES: %s" % meta.breaks, 68)
    r += wrap_words("B-FACTOR COLUMN: %s" % BFACTOR_NOTE, 68)
    r.append("ALIGNMENT (QUERY ABOVE TEMPLATE, 60 COLUMNS A LINE):")
    for k in range(0, len(meta.qrow), 60):
        r += ["QUERY    " + meta.qrow[k:k + 60], "TEMPLATE " + meta.trow[k:k + 60]]
    return [prefix + one_line(line) for line in r]


# What no line of a model file may hold: control characters (C0, C1) and the Unicode line and
# paragraph separators, which readers may take as line ends.
LINE_BREAKING = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")


def one_line(text):
    """text with the characters above as blanks, and the bytes of a name that were no UTF-8
    (kept as lone surrogates) as '?', as the PDB file writes them."""
    return LINE_BREAKING.sub(" ", text).encode("utf-8", "replace").decode("utf-8")


def cif_text_field(lines):
    """Lines as the value of an mmCIF text field: a line beginning with ';' would end the
    field there, so it gets a blank before it."""
    return "\n".join(" " + line if line.startswith(";") else line for line in lines)


def wrap_words(text, width):
    """Lines of at most width characters, broken between words (inside a longer word)."""
    lines, line = [], ""
    words = [w[k:k + width] for w in text.split() for k in range(0, len(w), width)]
    for word in words:
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = word if not line else line + " " + word
    return lines + ([line] if line else [])

