"""korvane.common: what korvane's Python programs share (korvane-search, build_library.py,
korvane_model.py, korvane_report.py, korvane-databases and the calibration scripts).

  files       gzip-aware reading, atomic writing, removal
  residues    the amino-acid tables
  structures  PDB and mmCIF files read with gemmi: atoms of the first model, entry names
  formats     korvane's own files: hit tables, alignments, .inp files, sources.tsv
  fieldtools  how the field's tools are run (psiblast's options)

A program finds the package in python/ of the source tree or of the build tree, or in
share/korvane/python of an installation.
"""
