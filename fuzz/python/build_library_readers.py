#!/usr/bin/python3
"""Fuzzes the structure-file readers of the library build (korvane.library): PDB, mmCIF,
PQR and PDBQT files, gzipped or not, mutated from real seed files (tests/data/mklib,
share/korvane/examples/queries/PDB, share/korvane/TPLlib/PDB and the kept findings in
tests/data/mklib/fuzz).

    PYTHONPATH=python fuzz/python/build_library_readers.py [--seed S] [--inputs N] [--seconds T] [--keep DIR]

Each input goes through the build's reading of one file (file_chains: decompression,
format, atoms, chains, segments, molecule names, template names; every fourth input as a
domain file, --domains) and the files the build makes of it (the clean PDB file mkdssp
reads, read back for the library's coordinates; a row of TPLlib/sources.tsv). An input
passes when it is read or skipped with the build's own reason; a finding is any exception,
a malformed clean PDB line, an empty or repeated template name, or a reason or TSV field
holding a tab or line break. Findings are written to --keep (default
build-fuzz/findings/build_library) and counted; the exit status is 1 when there is one.
The last line reads "build_library readers: N inputs (C with a chain), T s, F findings".
"""

import argparse
import gzip
import os
import random
import re
import shutil
import sys
import tempfile
import time
import traceback

from korvane.common.errors import Refusal
from korvane.library.collect import file_chains
from korvane.library.outputs import write_sources
from korvane.library.prepare import pdb_text, prepared_residues
from korvane.library.settings import MAX_LENGTH, MIN_LENGTH, LibraryBuild

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUNDLED_PDB = "share/korvane/TPLlib/PDB"
SEED_DIRS = ["tests/data/mklib", "share/korvane/examples/queries/PDB", BUNDLED_PDB]
FINDINGS = os.path.join(REPO, "tests", "data", "mklib", "fuzz")
EXTENSIONS = [".pdb", ".ent", ".cif", ".pqr", ".pdbqt", ""]
CLEAN_ATOM_LENGTH = 78      # "ATOM  %5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00          %2s"


def seed_files(limit_per_dir=12):
    """(extension, text) of the seed files: every file of tests/data/mklib, a few of the
    bundled coordinates."""
    seeds = []
    for d in SEED_DIRS:
        paths = []
        for root, _, files in os.walk(os.path.join(REPO, d)):
            paths += [os.path.join(root, f) for f in sorted(files)]
        paths.sort()
        if d == BUNDLED_PDB:
            paths = paths[::max(1, len(paths) // limit_per_dir)]
        for p in paths:
            name = os.path.basename(p)
            raw = open(p, "rb").read()
            if name.endswith(".gz"):
                try:
                    raw = gzip.decompress(raw)
                except Exception:
                    continue
                name = name[:-3]
            ext = os.path.splitext(name)[1].lower()
            if ext in (".pdb", ".ent", ".cif", ".pqr", ".pdbqt"):
                seeds.append((ext, raw))
    return seeds


NUMBERS = [b"nan", b"inf", b"-inf", b"1e308", b"99999999", b"-9999.999", b"1e-9", b"", b" ", b"0x1F", b"1_000",
           b"\xd9\xa3", b"-0", b"12345678901234567890"]
TOKENS = [b"TER", b"END", b"ENDMDL", b"MODEL        2", b"loop_", b"_atom_site.", b"data_x", b"#", b";", b"'", b'"',
          b"\t", b"\r", b"\x00", b"\x0b", b"\x1c", b"\xe2\x80\xa8", b"\xff\xfe", b"HETATM", b"ATOM  ", b"MSE", b"SE",
          b"HSD", b"NTE", b"CTE", b"OT2", b"OXT", b"?", b".", b"A", b"  ", b"COMPND   2 MOLECULE: X\tY;",
          b"COMPND   3 CHAIN: A;", b"_entity.pdbx_description 'a\tb'"]


WORDS = [b"SELENOCYSTEINE", b"XYZW", b"'a b'", b"'a\tb'", b"\"x y\"", b"HETATM", b"ATOM", b"MET", b"MSE", b"SE", b"H",
         b"D", b"CA", b"N", b"C", b"O", b"OXT", b"AA", b"\xc3\xa9", b"1A", b"-5", b"52A", b"9999", b"-99999", b"ABCDEFG",
         b"HSD", b"CYX", b"NALA", b"CALA", b"GLNN", b"NTE", b"CTE", b"OT1", b"CAY", b"HD", b"NA", b"OA", b"A"]


def mutate(rng, data, others):
    """One to eight mutations of data: bytes, lines, columns, splices of another seed."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        lines = data.split(b"\n")
        kind = rng.randrange(12)
        if kind == 0 and data:                           # flip bytes
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1 and data:                         # delete a span
            a = rng.randrange(len(data))
            del data[a:a + rng.randint(1, 200)]
        elif kind == 2:                                  # insert a token
            a = rng.randrange(len(data) + 1)
            data[a:a] = rng.choice(TOKENS)
        elif kind == 3 and len(lines) > 1:               # duplicate or move a block of lines
            a = rng.randrange(len(lines))
            block = lines[a:a + rng.randint(1, 60)]
            b = rng.randrange(len(lines))
            lines[b:b] = block
            data = bytearray(b"\n".join(lines))
        elif kind == 4 and len(lines) > 1:               # drop lines
            a = rng.randrange(len(lines))
            del lines[a:a + rng.randint(1, 30)]
            data = bytearray(b"\n".join(lines))
        elif kind == 5 and lines:                        # a number column of one line
            i = rng.randrange(len(lines))
            line = bytearray(lines[i].ljust(80))
            col = rng.choice([(30, 38), (38, 46), (46, 54), (22, 26), (6, 11), (76, 78), (17, 20), (12, 16)])
            line[col[0]:col[1]] = rng.choice(NUMBERS).rjust(col[1] - col[0])[:col[1] - col[0]]
            lines[i] = bytes(line)
            data = bytearray(b"\n".join(lines))
        elif kind == 6 and lines:                        # the chain id of a run of lines
            i = rng.randrange(len(lines))
            cid = rng.choice(b"AB \t\x00z9")
            for k in range(i, min(len(lines), i + rng.randint(1, 400))):
                if len(lines[k]) > 21:
                    lines[k] = lines[k][:21] + bytes([cid]) + lines[k][22:]
            data = bytearray(b"\n".join(lines))
        elif kind == 7 and lines:                        # renumber a run of residues
            i = rng.randrange(len(lines))
            shift = rng.choice([-1000, -50, -1, 1, 500, 9000])
            for k in range(i, min(len(lines), i + rng.randint(1, 400))):
                try:
                    n = int(lines[k][22:26]) + shift
                except ValueError:
                    continue
                lines[k] = lines[k][:22] + (b"%4d" % n)[-4:] + lines[k][26:]
            data = bytearray(b"\n".join(lines))
        elif kind == 8 and others:                       # splice another seed
            other = rng.choice(others)[1]
            a, b = rng.randrange(len(data) + 1), rng.randrange(len(other) + 1)
            data[a:] = other[b:b + rng.randint(1, 20000)]
        elif kind == 9 and lines:                        # split whitespace-separated words differently
            i = rng.randrange(len(lines))
            words = lines[i].split()
            rng.shuffle(words)
            lines[i] = rng.choice([b" ", b"  ", b"\t"]).join(words)
            data = bytearray(b"\n".join(lines))
        elif kind == 11 and lines:                       # one word of a line (mmCIF, PQR columns)
            i = rng.randrange(len(lines))
            words = lines[i].split(b" ")
            k = rng.randrange(len(words))
            words[k] = rng.choice(WORDS + NUMBERS + TOKENS)
            lines[i] = b" ".join(words)
            data = bytearray(b"\n".join(lines))
        elif kind == 10:                                 # line ends
            data = bytearray(data.replace(b"\n", rng.choice([b"\r\n", b"\r", b"\n\n", b"\x0c"])))
    return bytes(data)


def encode(rng, data):
    """The file's bytes and whether it is gzipped: plain, gzipped, or gzip damaged."""
    kind = rng.randrange(6)
    if kind < 3:
        return data, False
    packed = bytearray(gzip.compress(data, mtime=0))
    if kind == 4 and len(packed) > 20:                   # damaged inside the deflate stream
        for _ in range(rng.randint(1, 6)):
            packed[rng.randrange(10, len(packed))] ^= 1 << rng.randrange(8)
    elif kind == 5:                                      # cut short
        del packed[rng.randrange(len(packed) + 1):]
    return bytes(packed), True


def check_one(path, work, domains=False):
    """Reads one file as the build does (domains: as one domain, --domains); returns a
    problem (str) or None."""
    build = LibraryBuild()
    taken = set()
    try:
        chains = file_chains(build, path, "-", taken, work, domains)
        names = [c.name for c in chains]
        plain = (lambda n: re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9._-]*", n)) if domains else \
            (lambda n: n.isascii() and n.isalnum())
        if len(set(names)) != len(names) or not all(n and plain(n) for n in names):
            return "template names: %r" % names
        for what, why in build.skipped:
            if any(ch in what + why for ch in "\t\r\n"):
                return "skip entry with a tab or line break: %r %r" % (what, why)
        for c in chains:
            if not MIN_LENGTH <= len(c.seq) <= MAX_LENGTH:
                return "%s: %d residues" % (c.name, len(c.seq))
            with open(os.path.join(work, "prepared", c.name + ".pdb")) as f:
                prepared = f.read()
            residues = prepared_residues(prepared)
            if pdb_text(c.name, residues) != prepared:
                return "%s: the clean PDB file does not read back as written" % c.name
            for line in prepared.splitlines() + pdb_text(c.name, residues, elements_from_names=True).splitlines():
                if line.startswith("ATOM  ") and len(line.encode()) != CLEAN_ATOM_LENGTH:
                    return "clean PDB line of %d characters: %r" % (len(line), line)
            c.members = [c.name]
        with tempfile.TemporaryDirectory() as out:
            os.makedirs(os.path.join(out, "TPLlib"))
            write_sources(out, chains, [])
            for row in open(os.path.join(out, "TPLlib", "sources.tsv"), newline="").read().split("\n")[:-1]:
                if len(row.split("\t")) != 9 or "\r" in row:
                    return "sources.tsv row: %r" % row
    except (SystemExit, Refusal) as e:
        return "stopped the build: %s" % e
    except Exception:
        return traceback.format_exc(limit=4)
    check_one.read += bool(chains)
    return None


check_one.read = 0      # inputs that gave a chain


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--inputs", type=int, default=0, help="stop after this many inputs")
    ap.add_argument("--seconds", type=float, default=0, help="stop after this many seconds")
    ap.add_argument("--keep", default=os.path.join(REPO, "build-fuzz", "findings", "build_library"))
    args = ap.parse_args()
    if not args.inputs and not args.seconds:
        args.inputs = 1000
    seeds = seed_files()
    findings_dir = FINDINGS
    kept = []
    if os.path.isdir(findings_dir):
        kept = sorted(os.path.join(findings_dir, f) for f in os.listdir(findings_dir))
    rng = random.Random(args.seed)
    tmp = tempfile.mkdtemp(prefix="build-library-fuzz-")
    work = os.path.join(tmp, "work")
    start, n, found, seen = time.time(), 0, 0, set()
    try:
        for path in kept:                                # the kept findings first, as they are
            problem = check_one(path, work)
            n += 1
            if problem:
                found += 1
                print("finding (kept %s): %s" % (os.path.basename(path), problem))
        while (not args.inputs or n < args.inputs) and (not args.seconds or time.time() - start < args.seconds):
            ext, seed = rng.choice(seeds)
            data = mutate(rng, seed, seeds)
            ext = rng.choice([ext, ext, ext, rng.choice(EXTENSIONS)])
            raw, gz = encode(rng, data)
            path = os.path.join(tmp, "in%d%s%s" % (n % 7, ext, ".gz" if gz else ""))
            with open(path, "wb") as f:
                f.write(raw)
            n += 1
            problem = check_one(path, work, domains=n % 4 == 0)
            if problem:
                found += 1
                key = problem.strip().splitlines()[-1][:120]
                if key not in seen:
                    seen.add(key)
                    os.makedirs(args.keep, exist_ok=True)
                    kept_path = os.path.join(args.keep, "finding-%d-%d%s%s" % (args.seed, n, ext, ".gz" if gz else ""))
                    shutil.copyfile(path, kept_path)
                    print("finding %s: %s" % (kept_path, problem), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("build_library readers: %d inputs (%d with a chain), %.0f s, %d findings"
          % (n, check_one.read, time.time() - start, found))
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
