#!/usr/bin/python3
"""korvane_model: the 3D model of a query on one template, full-atom by ProMod3 or the
template's backbone copied along the alignment.

    korvane_model.py ALIGNMENT.fasta TEMPLATE.pdb[.gz] OUT [--hits QUERY.hits --rank K]
                     [--backbone] [--confident P]

ALIGNMENT.fasta is korvane-search's alignment_K.fasta (the query's whole sequence above the
template's, gaps '-'); TEMPLATE is the template's coordinate file (TPLlib/PDB/<t>.pdb.gz),
its ATOM residues in the order of the template's sequence. Writes OUT.pdb and OUT.cif and
prints one line: the files, the method and, when the backbone copy stands in for a full-atom
model, why. --hits and --rank take the hit's probability, E-value and the rest from the hit
table (else the probability comes from the alignment's header line); --backbone asks for the
backbone copy; --confident P is the probability from which a hit counts as confident
(default 90).

As a module (korvane-search):  build_model(name, seq, template, qrow, trow, hit, pdb, cif,
rank=K, full_atom=True) -> (method, problem).

ProMod3 runs in a child process of Debian's /usr/bin/python3 with a time limit.
Environment: KORVANE_PROMOD3=off makes every model a backbone copy; any other value names the
Python interpreter that imports promod3. KORVANE_PROMOD3_TIMEOUT (seconds, default 600) is
the time limit of one ProMod3 run.
"""

import ctypes
import hashlib
import json
import os
import re
import shutil
import signal
import string
import subprocess
import sys
import tempfile
import unicodedata

# the korvane package: python/ of the source tree or the build tree, share/korvane/python when installed
sys.path.insert(0, next(os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), f))
                        for f in ("python", "../python", "../share/korvane/python", ".")
                        if os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), f, "korvane"))))
from korvane.common import files, formats  # noqa: E402
from korvane.common.residues import ONE_TO_THREE, THREE_TO_ONE  # noqa: E402

PROMOD3_PYTHON = "/usr/bin/python3"
DEFAULT_TIMEOUT = 600.0
MAX_MODELLED_TERMINUS = 20      # longer unaligned ends are left out rather than built from nothing
PDB_CHAINS = string.ascii_uppercase + string.ascii_lowercase + string.digits
PDB_NUMBERS = 10000             # query residue N: residue N mod 10000 of chain PDB_CHAINS[N div 10000]
PDB_MAX_SERIAL = 43770015       # the largest atom serial of 5 upper-case hybrid-36 characters
BOND_C_N = 2.0                  # Å: a longer C–N distance between consecutive residues is a break
BOND_CA_CA = 4.2                # Å: the same from CA atoms when C or N is missing
IDENTITY_WINDOW = 7             # aligned pairs on each side for the local identity
BACKBONE_ATOMS = ("N", "CA", "C", "O", "CB")

# THREE_TO_ONE (selenomethionine as M) and ONE_TO_THREE: korvane.common.residues.

# Run by the interpreter that has ProMod3: alignment, template and output paths, whether to build
# the termini. Exit 3: ProMod3 cannot be imported. Last stdout line: JSON with the gaps left.
PROMOD3_CHILD = r"""
import json, sys
try:
    import ost
    from ost import io
    import promod3
    from promod3 import modelling
except Exception as e:
    sys.stderr.write("cannot import promod3: %s\n" % e)
    sys.exit(3)
ost.PushVerbosityLevel(1)
aln_path, tpl_path, out_path, termini = sys.argv[1:5]
aln = io.LoadAlignment(aln_path)
aln.AttachView(1, io.LoadPDB(tpl_path).CreateFullView())
handle = modelling.BuildRawModel(aln)
model = modelling.BuildFromRawModel(handle, model_termini=termini == "1")
if model.residue_count == 0:
    sys.stderr.write("ProMod3 built no residue\n")
    sys.exit(4)
io.SavePDB(model, out_path)
print(json.dumps({"version": getattr(promod3, "__version__", "?"),
                  "gaps_left": [str(g) for g in handle.gaps]}))
"""


class ModelError(Exception):
    """Inputs that allow no model at all (the template does not fit the alignment, ...)."""


# ---------------------------------------------------------------- residues

def residue(number, name, atoms, bfactor=0.0):
    """One model residue: query number (1 = first), residue name, [(atom, element, x, y, z)]."""
    return {"number": number, "name": name, "atoms": atoms, "b": bfactor}


def element_of(atom_name, line=""):
    text = line[76:78].strip() if len(line) >= 78 else ""
    return text or re.sub(r"[^A-Z]", "", atom_name)[:1] or "X"


def read_pdb_residues(text):
    """[(residue name, [(atom, element, x, y, z)], residue number)] of the ATOM records of the
    first model, in file order; the first of alternative positions is kept."""
    residues, index = [], {}
    for line in formats.lines_of(text):
        if line.startswith("ENDMDL"):
            break
        if not line.startswith("ATOM  ") or len(line) < 54:
            continue
        key = (line[21], line[22:27])
        if key not in index:
            index[key] = len(residues)
            residues.append((line[17:20].strip(), [], line[22:26].strip()))
        atoms = residues[index[key]][1]
        name = line[12:16].strip()
        if all(a[0] != name for a in atoms):
            atoms.append((name, element_of(name, line), float(line[30:38]), float(line[38:46]),
                          float(line[46:54])))
    return residues


def read_template(path):
    try:
        return read_pdb_residues(files.read_text(path))
    except files.READ_ERRORS as e:
        raise ModelError("cannot read the template %s: %s" % (path, e))


def check_template(template, trow):
    tseq = trow.replace("-", "")
    if len(template) != len(tseq):
        raise ModelError("the template file has %d residues, the alignment's template %d"
                         % (len(template), len(tseq)))
    for k, (name, _, _) in enumerate(template):
        letter = THREE_TO_ONE.get(name, "X")
        if letter != tseq[k] and "X" not in (letter, tseq[k]):
            raise ModelError("template residue %d is %s in the file, %s in the alignment"
                             % (k + 1, name, tseq[k]))


def aligned_pairs(qrow, trow):
    """[(query index, template index)] of the columns that pair two residues (0-based)."""
    pairs, qi, ti = [], 0, 0
    for qc, tc in zip(qrow, trow):
        if qc != "-" and tc != "-":
            pairs.append((qi, ti))
        qi += qc != "-"
        ti += tc != "-"
    return pairs


def local_identity(qrow, trow):
    """{query index: % identical pairs among the aligned pairs within IDENTITY_WINDOW of it}."""
    qseq, tseq = qrow.replace("-", ""), trow.replace("-", "")
    pairs = aligned_pairs(qrow, trow)
    same = [qseq[q] == tseq[t] and qseq[q] != "X" for q, t in pairs]
    out = {}
    for k, (q, _) in enumerate(pairs):
        window = same[max(0, k - IDENTITY_WINDOW):k + IDENTITY_WINDOW + 1]
        out[q] = 100.0 * sum(window) / len(window)
    return out


def backbone_residues(qseq, template, qrow, trow):
    """The template's N, CA, C, O (CB unless the query residue is a glycine) of every aligned
    pair, renamed and renumbered to the query residue."""
    out = []
    for q, t in aligned_pairs(qrow, trow):
        letter = qseq[q]
        atoms = [a for name in BACKBONE_ATOMS for a in template[t][1]
                 if a[0] == name and not (name == "CB" and letter == "G")]
        if atoms:
            out.append(residue(q + 1, ONE_TO_THREE.get(letter, "UNK"), atoms))
    return out


def set_bfactors(residues, identity):
    for r in residues:
        r["b"] = identity.get(r["number"] - 1, 0.0)


# ---------------------------------------------------------------- ProMod3 in a child process

def modelled_span(qrow, trow):
    """(first, last) 0-based query residues given to ProMod3: the aligned part and the
    unaligned ends of up to MAX_MODELLED_TERMINUS residues."""
    pairs = aligned_pairs(qrow, trow)
    qlen = len(qrow.replace("-", ""))
    first, last = pairs[0][0], pairs[-1][0]
    if first <= MAX_MODELLED_TERMINUS:
        first = 0
    if qlen - 1 - last <= MAX_MODELLED_TERMINUS:
        last = qlen - 1
    return first, last


def trimmed_rows(qrow, trow, first, last):
    """The alignment without the query residues outside first..last (0-based)."""
    q_out, t_out, qi = [], [], 0
    for qc, tc in zip(qrow, trow):
        keep = qc == "-" or first <= qi <= last
        qi += qc != "-"
        if keep and not (qc == "-" and tc == "-"):
            q_out.append(qc)
            t_out.append(tc)
    return "".join(q_out), "".join(t_out)


def hybrid36(value, width):
    """value in width characters: decimal while it fits, then A000.., the PDB's hybrid-36."""
    if value < 10 ** width:
        return "%*d" % (width, value)
    value += 10 * 36 ** (width - 1) - 10 ** width
    digits = ""
    while value:
        value, d = divmod(value, 36)
        digits = (string.digits + string.ascii_uppercase)[d] + digits
    return digits


def pdb_place(number):
    """(chain, residue number) of query residue number in a PDB file."""
    return PDB_CHAINS[number // PDB_NUMBERS], number % PDB_NUMBERS


def pdb_atom_line(serial, atom, name, number, x, y, z, occupancy, b, element):
    label = atom if len(atom) == 4 or len(element) == 2 else " " + atom
    chain, resseq = pdb_place(number)
    return ("ATOM  %5s %-4s %3s %s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s"
            % (hybrid36(serial, 5), label, name, chain, resseq, x, y, z, occupancy, b, element))


def template_pdb_text(template):
    lines, serial = [], 1
    for k, (name, atoms, _) in enumerate(template):
        for atom, element, x, y, z in atoms:
            lines.append(pdb_atom_line(serial, atom, name, k + 1, x, y, z, 1.0, 0.0, element))
            serial += 1
    return "\n".join(lines + ["END"]) + "\n"


def switched_off():
    """Whether KORVANE_PROMOD3 switches ProMod3 off (every model a backbone copy, no note)."""
    return os.environ.get("KORVANE_PROMOD3", "").lower() in ("off", "0", "no", "none")


def promod3_setting():
    """(interpreter, None) or (None, why ProMod3 is not used)."""
    value = os.environ.get("KORVANE_PROMOD3", "")
    if switched_off():
        return None, "ProMod3 switched off (KORVANE_PROMOD3=%s)" % value
    python = value or PROMOD3_PYTHON
    if not (os.path.isfile(python) and os.access(python, os.X_OK)):
        return None, "no Python interpreter %s for ProMod3" % python
    return python, None


def promod3_timeout():
    text = os.environ.get("KORVANE_PROMOD3_TIMEOUT", "")
    try:
        value = float(text) if text else DEFAULT_TIMEOUT
    except ValueError:
        value = DEFAULT_TIMEOUT
    return value if value > 0 else DEFAULT_TIMEOUT


def last_line(text):
    lines = [l.strip() for l in text.splitlines() if l.strip()]
    return lines[-1][:200] if lines else ""


def kill_group(p):
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


INTERRUPTS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def child_setup(parent, mask):
    """Run in the child before it starts ProMod3: the parent's signal mask back, and killed
    when the parent ends, however it ends (Linux's PR_SET_PDEATHSIG), as the child has a
    session of its own and gets no signal from the terminal."""
    signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)   # 1: PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass
    if os.getppid() != parent:      # the parent ended before that
        os._exit(1)


def run_child(cmd, timeout):
    """(exit status or None on timeout, stdout, stderr); a hanging child and whatever it
    started are killed, and so is the child of an interrupted run (the interrupts wait while
    it starts, so that it is never left behind unknown). OpenMM's minimisation runs on one
    thread, so the model does not depend on the machine's cores."""
    env = dict(os.environ, PM3_OPENMM_CPU_THREADS="1")
    parent = os.getpid()
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, INTERRUPTS)
    try:
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True, start_new_session=True, env=env,
                             preexec_fn=lambda: child_setup(parent, mask))
    except BaseException:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        raise
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)    # an interrupt of the start arrives here
        out, err = p.communicate(timeout=timeout)
        return p.returncode, out, err
    except subprocess.TimeoutExpired:
        kill_group(p)
        out, err = p.communicate()
        return None, out, err
    except BaseException:       # interrupted: the child goes too
        kill_group(p)
        p.wait()
        raise


def promod3_residues(qseq, template, qrow, trow):
    """(residues, remarks about the run) from ProMod3, or raises RuntimeError with the reason."""
    python, why_not = promod3_setting()
    if python is None:
        raise RuntimeError(why_not)
    if len(template) >= PDB_NUMBERS:
        raise RuntimeError("the template has over %d residues, more than ProMod3's input file holds"
                           % (PDB_NUMBERS - 1))
    first, last = modelled_span(qrow, trow)
    if last - first + 1 >= PDB_NUMBERS:
        raise RuntimeError("over %d query residues to model, more than ProMod3's output file holds"
                           % (PDB_NUMBERS - 1))
    sub_q, sub_t = trimmed_rows(qrow, trow, first, last)
    work = tempfile.mkdtemp(prefix="korvane-promod3-")
    try:
        paths = [os.path.join(work, f) for f in ("alignment.fasta", "template.pdb", "model.pdb")]
        with open(paths[0], "w") as f:
            f.write(">query\n%s\n>template\n%s\n" % (sub_q.replace("X", "A"), sub_t))   # X: built as Ala
        with open(paths[1], "w") as f:
            f.write(template_pdb_text(template))
        timeout = promod3_timeout()
        code, out, err = run_child([python, "-c", PROMOD3_CHILD] + paths + ["1"], timeout)
        if code is None:
            raise RuntimeError("ProMod3 ran longer than %g s (KORVANE_PROMOD3_TIMEOUT)" % timeout)
        if code == 3:
            raise RuntimeError("ProMod3 is not installed for %s (apt-get install promod3)" % python)
        if code != 0:
            how = "killed by signal %d" % -code if code < 0 else "exit %d" % code
            detail = last_line(err)
            raise RuntimeError("ProMod3 failed (%s)%s" % (how, ": " + detail if detail else ""))
        try:
            info = json.loads(last_line(out) or "{}")
            with open(paths[2]) as f:
                built = [(name, atoms, int(number)) for name, atoms, number in read_pdb_residues(f.read())]
        except (OSError, ValueError) as e:
            raise RuntimeError("ProMod3 gave no readable model: %s" % e)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    residues = []
    for name, atoms, number in built:
        q = number - 1 + first
        if not 0 <= q < len(qseq) or (qseq[q] != "X" and THREE_TO_ONE.get(name, "X") != qseq[q]):
            raise RuntimeError("ProMod3's residue %s %s does not fit the query" % (name, number))
        residues.append(residue(q + 1, "UNK" if qseq[q] == "X" else name, atoms))
    return residues, info


# ---------------------------------------------------------------- breaks

def atom_position(res, name):
    return next(((a[2], a[3], a[4]) for a in res["atoms"] if a[0] == name), None)


def distance(a, b):
    return sum((u - v) ** 2 for u, v in zip(a, b)) ** 0.5


def bonded(before, after):
    """Whether two model residues in a row are joined by a peptide bond."""
    if after["number"] != before["number"] + 1:
        return False
    c, n = atom_position(before, "C"), atom_position(after, "N")
    if c and n:
        return distance(c, n) <= BOND_C_N
    a, b = atom_position(before, "CA"), atom_position(after, "CA")
    return bool(a and b) and distance(a, b) <= BOND_CA_CA


def segments(residues):
    """The residues cut into runs joined by peptide bonds."""
    out = []
    for r in residues:
        if out and bonded(out[-1][-1], r):
            out[-1].append(r)
        else:
            out.append([r])
    return out


def missing_ranges(numbers, qlen):
    """'a-b' texts of the query residues (1-based) not in the model."""
    have, out, k = set(numbers), [], 1
    while k <= qlen:
        if k in have:
            k += 1
            continue
        start = k
        while k <= qlen and k not in have:
            k += 1
        out.append("%d" % start if k - 1 == start else "%d-%d" % (start, k - 1))
    return out


# ---------------------------------------------------------------- metadata

def quality(hit, confident, identity):
    if hit["prob"] < confident:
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
    r = wrap_words("KORVANE-SEARCH MODEL %s OF %s ON TEMPLATE %s" % (meta["rank"], meta["query"], meta["template"]), 68)
    r += wrap_words("PROBABILITY %.1f%% EVALUE %s SCORE %s" % (meta["prob"], meta["evalue"], meta["score"]), 68)
    r += wrap_words("PAIRS %s IDENTITY %s%% QUERY %s TEMPLATE %s" % (meta["pairs"], meta["ident"], meta["qrange"],
                                                                    meta["trange"]), 68)
    r.append("TEMPLATE DESCRIPTION %s" % meta["description"][:47])
    r += wrap_words("EXPECTED QUALITY %s: %s" % (meta["quality"], meta["quality_reason"]), 68)
    if meta.get("exptm", "-") != "-":
        r += wrap_words("EXPECTED TM-SCORE %s +- %s (THE QUERY'S STRUCTURE AGAINST THE TEMPLATE, NORMALISED "
                        "BY THE QUERY; TPROB %s%%)" % (meta["exptm"], meta["tmsd"], meta["tprob"]), 68)
    r += wrap_words("METHOD %s: %s" % (meta["method"].upper(), meta["method_note"]), 68)
    r += wrap_words("NOT MODELLED (QUERY RESIDUES): %s" % meta["not_modelled"], 68)
    r += wrap_words("CHAIN BREAKS (NO PEPTIDE BOND; TER IN THE PDB FILE) AFTER RESIDUES: %s" % meta["breaks"], 68)
    r += wrap_words("B-FACTOR COLUMN: %s" % meta["bfactor"], 68)
    r.append("ALIGNMENT (QUERY ABOVE TEMPLATE, 60 COLUMNS A LINE):")
    for k in range(0, len(meta["qrow"]), 60):
        r += ["QUERY    " + meta["qrow"][k:k + 60], "TEMPLATE " + meta["trow"][k:k + 60]]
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


def pdb_text(meta, qseq, residues, breaks_after):
    title = one_line("KORVANE-SEARCH MODEL %s OF %s ON TEMPLATE %s" % (meta["rank"], meta["query"], meta["template"]))
    lines = ["HEADER    THEORETICAL MODEL" + " " * 53]
    for k, part in enumerate(wrap_words(title, 69)):     # a continuation line has 11 columns before its text
        lines.append(("TITLE     " if k == 0 else "TITLE   %2d " % (k + 1)) + part)
    lines.append("EXPDTA    THEORETICAL MODEL")
    lines += remark_lines(meta)
    if len(qseq) >= PDB_NUMBERS:
        lines += ["REMARK   1 " + line for line in wrap_words(
            "QUERY RESIDUE N IS RESIDUE N MOD 10000 OF CHAIN A, B, C, ... FOR N DIV 10000 = 0, 1, 2, ... "
            "(CHAINS A-Z, a-z, 0-9; ATOM SERIALS OVER 99999 IN HYBRID-36); NO SEQRES: THE SEQUENCE AND THE "
            "QUERY'S OWN NUMBERS ARE IN THE MMCIF FILE", 68)]
    if len(qseq) < PDB_NUMBERS:      # SEQRES counts residues in 4 columns
        names = [ONE_TO_THREE.get(c, "UNK") for c in qseq]
        for k in range(0, len(names), 13):
            lines.append("SEQRES %3d A %4d  %s" % (k // 13 + 1, len(names), " ".join(names[k:k + 13])))
    serial = 1
    for r in residues:
        for atom, element, x, y, z in r["atoms"]:
            lines.append(pdb_atom_line(serial, atom, r["name"], r["number"], x, y, z, 1.0, r["b"], element))
            serial += 1
        if r["number"] in breaks_after or r is residues[-1]:
            chain, resseq = pdb_place(r["number"])
            lines.append("TER   %5s      %3s %s%4d" % (hybrid36(serial, 5), r["name"], chain, resseq))
            serial += 1
    return "\n".join(lines + ["END"]) + "\n"


def fits_pdb(residues, breaks_after):
    atoms = sum(len(r["atoms"]) for r in residues) + len(breaks_after) + 1
    return atoms <= PDB_MAX_SERIAL and residues[-1]["number"] < PDB_NUMBERS * len(PDB_CHAINS)


def cif_text(meta, qseq, residues):
    import gemmi
    st = gemmi.Structure()
    st.name = re.sub(r"[^A-Za-z0-9._-]", "_", meta["query"]) or "model"
    model, chain = gemmi.Model("1"), gemmi.Chain("A")
    for r in residues:
        res = gemmi.Residue()
        res.name, res.seqid = r["name"], gemmi.SeqId(r["number"], " ")
        res.subchain, res.label_seq = "A", r["number"]
        res.entity_type = gemmi.EntityType.Polymer
        for atom, element, x, y, z in r["atoms"]:
            a = gemmi.Atom()
            a.name, a.element, a.pos = atom, gemmi.Element(element), gemmi.Position(x, y, z)
            a.occ, a.b_iso = 1.0, r["b"]
            res.add_atom(a)
        chain.add_residue(res)
    model.add_chain(chain)
    st.add_model(model)
    entity = gemmi.Entity("1")
    entity.entity_type, entity.polymer_type = gemmi.EntityType.Polymer, gemmi.PolymerType.PeptideL
    entity.subchains = ["A"]
    entity.full_sequence = [ONE_TO_THREE.get(c, "UNK") for c in qseq]
    st.entities.append(entity)
    st.info["_struct.title"] = one_line("KORVANE-SEARCH MODEL %s OF %s ON TEMPLATE %s" % (
        meta["rank"], meta["query"], meta["template"]))
    st.info["_struct_keywords.pdbx_keywords"] = "THEORETICAL MODEL"
    st.info["_exptl.method"] = "THEORETICAL MODEL"
    doc = st.make_mmcif_document()
    block = doc.sole_block()
    block.set_pair("_database_PDB_remark.id", "1")
    block.set_pair("_database_PDB_remark.text", gemmi.cif.quote(cif_text_field(remark_lines(meta, ""))))
    return doc.as_string()


def write_atomically(path, text):
    """Writes path through a temporary of this process; a failure names path, not the temporary."""
    files.write_atomically(path, text, errors="replace")   # undecodable bytes of names as '?'


remove_if_there = files.remove_if_there


# ---------------------------------------------------------------- the model

FULL_ATOM_MODES = ("confident", "all", "none")


def full_atom_wanted(mode, prob, confident):
    """Whether a hit gets a ProMod3 model: mode 'confident' (the default: hits of probability
    confident or more), 'all' or 'none'."""
    return mode == "all" or (mode == "confident" and prob >= confident)


def model_key(query_name, query_seq, template_path, qrow, trow, hit, rank, full_atom, confident):
    """A digest that changes whenever build_model with these arguments could write other files:
    the inputs, the template file, this module's code and the ProMod3 setting."""
    h = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    try:
        with open(template_path, "rb") as f:
            h.update(f.read())
    except OSError:
        h.update(b"no template")
    fields = sorted((str(k), str(v)) for k, v in hit.items())
    for part in (query_name, query_seq, qrow, trow, fields, rank, full_atom, confident,
                 os.environ.get("KORVANE_PROMOD3", ""), os.environ.get("KORVANE_PROMOD3_TIMEOUT", "")):
        h.update(repr(part).encode())
        h.update(b"\0")
    return h.hexdigest()


def build_model(query_name, query_seq, template_path, qrow, trow, hit, out_pdb, out_cif, rank=1,
                full_atom=True, confident=90.0):
    """Writes the model of the query on hit's template to out_pdb and out_cif.

    qrow, trow: the whole alignment (the query's and the template's whole sequences with '-');
    hit: the hit table's row ({"template", "prob" (float), "evalue", "score", "pairs", "ident",
    "qrange", "trange", "description"}; missing ones are written as '-'). full_atom asks for
    ProMod3; the backbone copy stands in when it is off, missing or fails. Returns (method,
    problem): method "full-atom", "backbone" or "none"; problem None or what went wrong (why
    the backbone copy stands in for the full-atom model that was asked for, a file that could
    not be written). Raises ModelError when no model can be made at all.
    """
    if len(qrow) != len(trow) or qrow.replace("-", "") != query_seq:
        raise ModelError("the alignment's query row is not the query's sequence")
    if not aligned_pairs(qrow, trow):
        raise ModelError("the alignment pairs no residues")
    template = read_template(template_path)
    check_template(template, trow)
    identity = local_identity(qrow, trow)
    ident = identity_of(hit, qrow, trow)
    problem, residues = None, None
    method, method_note = "backbone", ("N, CA, C, O AND CB OF THE ALIGNED TEMPLATE RESIDUES, NUMBERED AS THE "
                                       "QUERY'S RESIDUES (NO SIDE CHAINS, GAPS NOT CLOSED)")
    if full_atom:
        try:
            residues, info = promod3_residues(query_seq, template, qrow, trow)
            left = info.get("gaps_left", [])
            method = "full-atom"
            method_note = ("PROMOD3 %s FROM THIS ALIGNMENT AND THE TEMPLATE'S FULL-ATOM FILE: LOOPS CLOSED, SIDE "
                           "CHAINS PLACED, ENERGY MINIMISED, UNALIGNED ENDS OF UP TO %d RESIDUES BUILT; %s"
                           % (info.get("version", "?"), MAX_MODELLED_TERMINUS,
                              "GAPS NOT CLOSED: " + " ".join(left) if left else "ALL GAPS CLOSED"))
            if "X" in query_seq:
                method_note += "; UNKNOWN QUERY RESIDUES (X, UNK) BUILT AS ALANINE"
        except RuntimeError as e:
            problem = str(e)
            method_note += "; FULL-ATOM MODEL NOT MADE: %s" % str(e).upper()
    else:
        method_note += "; FULL-ATOM MODELS ARE MADE FOR CONFIDENT HITS OR ON REQUEST"
    if residues is None:
        residues = backbone_residues(query_seq, template, qrow, trow)
    if not residues:
        raise ModelError("no aligned template residue has coordinates")
    set_bfactors(residues, identity)
    cut = segments(residues)
    breaks_after = [seg[-1]["number"] for seg in cut[:-1]]
    meta = {"query": query_name, "rank": rank, "template": hit_field(hit, "template"),
            "description": hit_field(hit, "description"), "prob": float(hit.get("prob", 0.0)),
            "evalue": hit_field(hit, "evalue"), "score": hit_field(hit, "score"), "pairs": hit_field(hit, "pairs"),
            "ident": hit_field(hit, "ident", "%.1f" % ident), "qrange": hit_field(hit, "qrange"),
            "trange": hit_field(hit, "trange"), "exptm": hit_field(hit, "exptm"), "tmsd": hit_field(hit, "tmsd"),
            "tprob": hit_field(hit, "tprob"), "method": method, "method_note": method_note,
            "not_modelled": ", ".join(missing_ranges([r["number"] for r in residues], len(query_seq))) or "none",
            "breaks": ", ".join(str(b) for b in breaks_after) or "none",
            "bfactor": ("LOCAL SEQUENCE IDENTITY TO THE TEMPLATE (%%) OVER THE %d ALIGNED PAIRS AROUND THE RESIDUE; "
                        "0 FOR RESIDUES WITH NO TEMPLATE RESIDUE (BUILT LOOPS AND ENDS)" % (2 * IDENTITY_WINDOW + 1)),
            "qrow": qrow, "trow": trow}
    meta["quality"], meta["quality_reason"] = quality(meta, confident, ident)
    if fits_pdb(residues, breaks_after):
        write_atomically(out_pdb, pdb_text(meta, query_seq, residues, set(breaks_after)))
    else:
        remove_if_there(out_pdb)
        problem = join_problems(problem, "%s not written: the PDB format cannot number the residues or atoms; the "
                                "model is in %s" % (os.path.basename(out_pdb), os.path.basename(out_cif)))
    if out_cif:
        try:
            text = cif_text(meta, query_seq, residues)
        except ImportError:
            remove_if_there(out_cif)
            problem = join_problems(problem, "no mmCIF model: gemmi is not installed (apt-get install python3-gemmi)")
        else:
            write_atomically(out_cif, text)
    return method, problem


def join_problems(a, b):
    return b if a is None else a + "; " + b


# ---------------------------------------------------------------- command line

def read_fasta_pair(path):
    with open(path, encoding="utf-8", errors="replace", newline="") as f:     # lines end at \n only
        records = [list(r) for r in formats.fasta_records(formats.lines_of(f.read()))]
    if len(records) != 2 or len(records[0][1]) != len(records[1][1]):
        raise ModelError("%s: expected two aligned sequences of equal length" % path)
    return records


def hit_from_table(path, rank):
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        _, rows = formats.hit_table(formats.lines_of(f.read()))
    for _, hit in rows:
        if hit.get("rank") == str(rank):
            hit["prob"] = float(hit["prob"])
            return hit
    raise ModelError("%s has no hit of rank %s" % (path, rank))


def hit_from_header(header):
    words = header.split()
    m = re.search(r"probability ([0-9.]+)%$", header)
    description = header[len(words[0]):m.start() if m else len(header)].strip() if words else ""
    return {"template": words[0] if words else "-", "prob": float(m.group(1)) if m else 0.0,
            "description": description or "-"}


def main(argv):
    usage = "usage: korvane_model.py ALIGNMENT.fasta TEMPLATE.pdb[.gz] OUT [--hits FILE --rank K] " \
            "[--backbone] [--confident P]"
    args, opts, k = [], {"--hits": None, "--rank": "1", "--confident": "90"}, 0
    backbone = False
    while k < len(argv):
        a = argv[k]
        if a in ("-h", "--help"):
            print(__doc__.strip())
            return 0
        if a == "--backbone":
            backbone = True
        elif a in opts:
            if k + 1 >= len(argv):
                sys.stderr.write("korvane_model: %s needs a value\n%s\n" % (a, usage))
                return 2
            opts[a] = argv[k + 1]
            k += 1
        elif a.startswith("-"):
            sys.stderr.write("korvane_model: unknown option %s\n%s\n" % (a, usage))
            return 2
        else:
            args.append(a)
        k += 1
    if len(args) != 3:
        sys.stderr.write("%s\n" % usage)
        return 2
    alignment, template, out = args
    try:
        (qhead, qrow), (thead, trow) = read_fasta_pair(alignment)
        hit = hit_from_table(opts["--hits"], opts["--rank"]) if opts["--hits"] else hit_from_header(thead)
        rank = int(opts["--rank"]) if re.fullmatch(r"[0-9]{1,9}", opts["--rank"]) else 1
        method, problem = build_model(qhead.split()[0] if qhead.split() else "query", qrow.replace("-", ""),
                                      template, qrow, trow, hit, out + ".pdb", out + ".cif", rank=rank,
                                      full_atom=not backbone, confident=float(opts["--confident"]))
    except (ModelError, OSError, ValueError) as e:
        sys.stderr.write("korvane_model: %s\n" % e)
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("korvane_model: interrupted; no model written\n")
        return 130
    written = [p for p in (out + ".pdb", out + ".cif") if os.path.exists(p)]
    print("%s: %s model%s" % (" ".join(written) or "no file", method, "; " + problem if problem else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
