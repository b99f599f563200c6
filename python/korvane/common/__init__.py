"""korvane.common: what korvane's Python programs share (korvane-search, build_library.py,
korvane_model.py, korvane_report.py, korvane-databases and the calibration scripts).

  errors        the one refusal type (Refusal: one message, exit status 1), OutputLost, Stopped
  text          shown(): text as it may go into a message (control characters escaped)
  files         gzip-aware reading (or a Refusal), hashing, atomic writing, temporaries, removal
  installation  version(), korvane's programs, the field's tools, the default library, the cache
  processes     running a child program that dies with its parent; the running process groups
  locks         FileLock: an exclusive lock between runs that says what it waits for
  params        data/confidence.params read as the core reads it (the confident threshold)
  library       a template library's layout, MANIFEST check, identity, size, classification, release
  residues      the amino-acid tables
  structures    PDB and mmCIF files read with gemmi: atoms of the first model, entry names
  formats       korvane's own files: hit tables, alignments, .inp files, sources.tsv
  fieldtools    how the field's tools are run (psiblast's options)

A program finds the package in python/ of the source tree or of the build tree, or in
share/korvane/python of an installation.
"""
