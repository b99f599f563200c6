"""How korvane runs the field's tools: the same options for the library's profiles and a
query's, so that the two compare."""

# psiblast's options of every profile (after -query, -db and before the outputs).
PSIBLAST_OPTIONS = ["-num_iterations", "3", "-inclusion_ethresh", "0.002"]
