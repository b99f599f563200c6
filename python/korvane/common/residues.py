"""The amino acids: three-letter names and one-letter codes."""

# The 20 standard amino acids.
AMINO_ACIDS = {
    "ALA": "A", "CYS": "C", "ASP": "D", "GLU": "E", "PHE": "F", "GLY": "G", "HIS": "H",
    "ILE": "I", "LYS": "K", "LEU": "L", "MET": "M", "ASN": "N", "PRO": "P", "GLN": "Q",
    "ARG": "R", "SER": "S", "THR": "T", "VAL": "V", "TRP": "W", "TYR": "Y",
}
STANDARD = "ACDEFGHIKLMNPQRSTVWY"

# Residue names read as a standard amino acid: selenomethionine as methionine.
RENAMED = {"MSE": "MET"}

# A residue's one-letter code, selenomethionine included (queries, models).
THREE_TO_ONE = dict(AMINO_ACIDS, MSE="M")
ONE_TO_THREE = {one: three for three, one in AMINO_ACIDS.items()}
