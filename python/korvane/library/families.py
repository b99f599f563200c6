"""The curated families: the example sets of the theseus-examples package, whose chains
get a family and, where the file names no molecule, its description."""

FAMILY_DIRS = {
    "/usr/share/doc/theseus/examples/cytochromes/": "cytochrome_c",
    "/usr/share/doc/theseus/examples/ldh/": "lactate_malate_dehydrogenase",
    "/usr/share/doc/theseus/examples/trypsins/": "trypsin_like_protease",
}

# Molecule names of the curated example sets, whose files carry none.
FAMILY_DESCRIPTIONS = {
    "cytochrome_c": "cytochrome c",
    "lactate_malate_dehydrogenase": "L-lactate/malate dehydrogenase",
    "trypsin_like_protease": "trypsin-like serine protease",
}


def family_of(path):
    for prefix, fam in FAMILY_DIRS.items():
        if path.startswith(prefix):
            return fam
    return ""
