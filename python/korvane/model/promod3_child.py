"""Builds one full-atom model with ProMod3; run by the interpreter that has ProMod3 (never
imported by korvane): promod3_child.py ALIGNMENT TEMPLATE OUT TERMINI, TERMINI 1 to build the
unaligned ends. Exit 3: ProMod3 cannot be imported; 4: it built no residue. The last line of
standard output: JSON with ProMod3's version and the gaps it left.
"""
import json
import os
import sys

# Python puts this file's folder first on the module path: korvane's modules there are not for
# ProMod3 and its libraries, which could take one of them for a module of the same name.
if sys.path and os.path.realpath(sys.path[0]) == os.path.dirname(os.path.realpath(__file__)):
    del sys.path[0]
try:
    import ost
    from ost import io
    import promod3
    from promod3 import modelling
except Exception as e:
    sys.stderr.write("cannot import promod3: %s\n" % e)
    sys.exit(3)
ost.PushVerbosityLevel(1)
aln_path, tpl_path, out_path, termini = sys.argv[1:5]
aln = io.LoadAlignment(aln_path)
aln.AttachView(1, io.LoadPDB(tpl_path).CreateFullView())
handle = modelling.BuildRawModel(aln)
model = modelling.BuildFromRawModel(handle, model_termini=termini == "1")
if model.residue_count == 0:
    sys.stderr.write("ProMod3 built no residue\n")
    sys.exit(4)
io.SavePDB(model, out_path)
print(json.dumps({"version": getattr(promod3, "__version__", "?"),
                  "gaps_left": [str(g) for g in handle.gaps]}))
