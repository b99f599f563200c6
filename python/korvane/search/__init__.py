"""korvane.search: korvane-search, from a protein sequence or structure to ranked templates,
alignments, models and a report page.

  cli         the help text and the options (Options)
  queries     the queries of a FASTA or PDB/mmCIF file (Query)
  setup       the library (checked by korvane_omp --check-library), programs, confident
              threshold and prefilter of a run (Search)
  database    the sequence database of the profiles (BLAST, made from FASTA into the cache)
  packs       the template pack the scans read (the library's own or the cache's)
  steps       the steps with reuse: psiblast, reprof, korvane_mkinp, the scan (with the top
              hits' alignments)
  alignments  the hit table and the scan's alignments file as read from korvane; the
              alignment files
  models      the models of the top hits (korvane.model)
  query       one query from its sequence to its files
  tables      hits.tsv, hits.json and the summary
  terminal    standard output, the notes and the status line
  main        main(): the run, its messages and exit statuses
"""
