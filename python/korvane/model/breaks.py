"""Chain breaks: where consecutive model residues are not joined by a peptide bond, and the
query residues the model leaves out."""

BOND_C_N = 2.0                  # Å: a longer C–N distance between consecutive residues is a break
BOND_CA_CA = 4.2                # Å: the same from CA atoms when C or N is missing


def atom_position(res, name):
    return next(((a[2], a[3], a[4]) for a in res.atoms if a[0] == name), None)


def distance(a, b):
    return sum((u - v) ** 2 for u, v in zip(a, b)) ** 0.5


def bonded(before, after):
    """Whether two model residues in a row are joined by a peptide bond."""
    if after.number != before.number + 1:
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

