"""korvane.library: the library build of build_library.py (tools/build-library), a module
per stage.

  settings    LibrarySettings (the command line's options) and LibraryBuild (one build
              as it runs: what it skipped and split, its cache lock and threads)
  cli         the command line, the programs a build needs, main()
  pipeline    the stages in order, the library's files written and published
  messages    the log, skipped chains, the one-line failure
  tools       running the field's tools, their cached outputs, the cache's lock, shards
  textfiles   FASTA files and lists of lines
  readers     PQR and PDBQT files (PDB and mmCIF: korvane.common.structures)
  chains      atoms into chains and segments with a full backbone
  collect     the structure files, their chains and names, a classification
  prepare     the clean PDB file of each chain, checked by mkdssp
  cluster     the BLAST database, clustering by blastp or MMseqs2, descriptions
  profile     psiblast and reprof of each representative
  tm_pairs    TM-align of template pairs and of example queries: TPLlib/tm-pairs.tsv
  inputs      the templates' .inp files and the prediction library (korvane_mkinp, korvane_mkpredlib)
  outputs     coordinates, sequence database, sources.tsv, build-report.txt
  calibrate   a library's own data/confidence.params (fit-confidence)
  publish     staging, the manifest, putting the library in place whole
  families    the curated families of the theseus examples
  bundled     only the bundled data's build: Debian's packages, example queries, benchmark
"""
