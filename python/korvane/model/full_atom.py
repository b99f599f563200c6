"""The full-atom model: ProMod3 run in a child process (promod3_child.py) with a time limit,
killed with whatever it started when it hangs or korvane is interrupted.

Environment: KORVANE_PROMOD3=off makes every model a backbone copy; any other value names the
Python interpreter that imports promod3. KORVANE_PROMOD3_TIMEOUT (seconds, default 600) is
the time limit of one ProMod3 run.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile

from korvane.common.processes import dying_with
from korvane.common.residues import THREE_TO_ONE
from korvane.model.model_files import PDB_NUMBERS, template_pdb_text
from korvane.model.residues import Residue, aligned_pairs, read_pdb_residues

PROMOD3_PYTHON = "/usr/bin/python3"
DEFAULT_TIMEOUT = 600.0
MAX_MODELLED_TERMINUS = 20      # longer unaligned ends are left out rather than built from nothing
# The program that the interpreter with ProMod3 runs (alignment, template and output paths,
# whether to build the termini).
CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "promod3_child.py")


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
    """What the child does before it starts ProMod3: the parent's signal mask back, and killed
    when the parent ends, however it ends, as the child has a session of its own and gets no
    signal from the terminal."""
    dying = dying_with(parent)

    def setup():
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        dying()
    return setup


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
                             preexec_fn=child_setup(parent, mask))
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
        code, out, err = run_child([python, CHILD] + paths + ["1"], timeout)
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
        residues.append(Residue(q + 1, "UNK" if qseq[q] == "X" else name, atoms))
    return residues, info

