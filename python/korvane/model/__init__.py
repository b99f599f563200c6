"""korvane's 3D models: a query's model on one template, full-atom by ProMod3 or the
template's backbone copied along the alignment (korvane-search and tools/korvane_model.py).

    build          the model of one hit (build_model), which hits get ProMod3, the cache key
    residues       the template read and checked, aligned pairs, local identity, backbone copy
    full_atom      ProMod3 in a child process (promod3_child.py) with a time limit
    breaks         chain breaks and the query residues not modelled
    metadata       expected quality, the hit's fields, the REMARK lines
    model_files    the PDB and mmCIF files
    command_line   korvane_model.py's options and its one line of output
"""
