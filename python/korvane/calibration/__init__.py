"""korvane's calibration: the fit of the confidence of a hit (fit-confidence) and the
developer's measurements of recognition, search and models."""
