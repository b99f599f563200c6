"""A SCOPe set: its PDB-style domain files, one template per domain named by its sid, and
each domain's classification (sccs) with the names of its fold, superfamily and family."""

import os
import re

from korvane.common.errors import Refusal
from korvane.common.files import write_atomically
from korvane.databases.archives import unpack
from korvane.databases.checks import text_line
from korvane.databases.messages import PROGRAM, log

# A SCOPe sid: d, the PDB id, the chain (_ for a whole entry, . for a domain of several
# chains) and the domain (_ for a whole chain or entry).
SID = re.compile(r"^d[0-9][a-z0-9]{3}[A-Za-z0-9._][A-Za-z0-9_]$")


def domain_files(tree):
    """The PDB-style domain files (<sid>.ent) below tree, sorted."""
    found = []
    for root, _, files in os.walk(tree):
        found += [os.path.join(root, f) for f in files if f.endswith(".ent") and SID.match(f[:-4])]
    return sorted(found, key=os.path.basename)


def scope_classification(path, sids):
    """{sid: sccs} of the domains named, from a dir.cla file."""
    found = {}
    with open(path, "rb") as f:
        for n, raw in enumerate(f, 1):
            line = text_line(raw, path, n)
            if line.startswith("#"):
                continue
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) >= 4 and fields[0] in sids:
                found[fields[0]] = fields[3]
    return found


def scope_names(path):
    """{sccs of a fold, superfamily or family: its name} from a dir.des file (sunid, level,
    sccs, sid or -, name; the levels cf, sf and fa)."""
    found = {}
    with open(path, "rb") as f:
        for raw in f:
            fields = raw.decode("utf-8", errors="replace").rstrip("\r\n").split("\t")
            if len(fields) >= 5 and fields[1] in ("cf", "sf", "fa") and not raw.startswith(b"#"):
                found[fields[2]] = " ".join(fields[4].split())
    return found


def level_names(sccs, names):
    """[fold name, superfamily name, family name] of an sccs (a.3.1.1), "-" when unknown."""
    parts = sccs.split(".")
    return [names.get(".".join(parts[:k]), "-") if len(parts) == 4 else "-" for k in (2, 3, 4)]


def astral_descriptions(path, sids):
    """{sid: (the domain's description, its chains in ASTRAL's order)} from the ASTRAL FASTA
    headers (>d1dlwa_ a.1.1.1 (A:) Protozoan/bacterial hemoglobin {Ciliate ...}). A genetic
    domain, d1tab.1 of several chains, is g1tab.1 there: (B:,C:)."""
    found = {}
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"^>(\S+) \S+ \(([^)]*)\) (.*)$", line.rstrip("\n"))
            if not m:
                continue
            sid = "d" + m.group(1)[1:] if m.group(1).startswith("g") else m.group(1)
            if sid in sids:
                chains = [r.split(":")[0].strip() for r in m.group(2).split(",") if ":" in r]
                found[sid] = (" ".join(m.group(3).split()), [c for c in chains if c not in ("", "-")])
    return found


def domain_line(path, names):
    """The structure list's line of a domain file: a genetic domain (d1tab.1) names its
    chains in the order of its ASTRAL sequence, the order its template joins them in."""
    sid = os.path.basename(path)[:-4]
    chains = names.get(sid, ("", []))[1]
    return "%s\t%s\n" % (path, ",".join(chains)) if sid[5] == "." and chains else path + "\n"


def prepare_scope(s, files, sequences, cache):
    """Writes the structure list and the classification file of a SCOPe set; returns
    their paths."""
    tree = unpack(files[s.structures], cache)
    domains = domain_files(tree)
    if not domains:
        raise Refusal("no domain files (d*.ent) in %s" % files[s.structures])
    sids = {os.path.basename(d)[:-4] for d in domains}
    sccs = scope_classification(files[s.classification], sids)
    names = astral_descriptions(sequences, sids)
    missing = sorted(sids - set(sccs))
    if missing:
        log("%s: %d domains without a classification in %s (first %s)"
            % (PROGRAM, len(missing), os.path.basename(files[s.classification]), missing[0]))
    listing = os.path.join(cache, "structures.list")
    write_atomically(listing, "".join(domain_line(d, names) for d in domains))
    classification = os.path.join(cache, "classification.tsv")
    levels = scope_names(files[s.descriptions])
    write_atomically(classification, "# sid\tsccs\tdescription\tfold name\tsuperfamily name\tfamily name\n"
               + "".join("%s\t%s\t%s\t%s\n" % (k, sccs[k], names.get(k, ("", []))[0],
                                                "\t".join(level_names(sccs[k], levels)))
                         for k in sorted(sccs)))
    log("%s: %d domains, %d classified" % (PROGRAM, len(domains), len(sccs)))
    return listing, classification
