"""korvane: the Python programs around korvane's core (korvane-search, korvane-databases, the
library build, the models, the report pages and the calibration), one subpackage per stage.

  common  what the programs share: files, korvane's own formats, residues, structures, the
          field's tools
"""
