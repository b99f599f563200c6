"""Writing the files of DIR.download (the structure list, the classification, VERSION)."""

import os


def write_file(path, text):
    tmp = "%s.tmp-%d" % (path, os.getpid())     # the tasks of a job array may write it at once
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)
