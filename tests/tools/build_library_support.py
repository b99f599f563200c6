"""What the end-to-end tests of tools/build-library share: where the checkout, its bundled
data, the build and the test structures lie; running tools/build-library; reading a built
library's files and checking its TPLlib/MANIFEST; a scratch directory per test."""
import os
import shutil
import subprocess
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUNDLED = os.path.join(REPO, "share", "korvane")   # the bundled data, the library --repo names
BUILD_LIBRARY = os.path.join(REPO, "tools", "build-library")
BUILD = os.environ.get("KORVANE_BUILD_DIR", os.path.join(REPO, "build"))
DATA = os.path.join(REPO, "tests", "data", "mklib")
STRUCTURES = os.path.join(DATA, "structures")
D1LFMA = os.path.join(STRUCTURES, "d1lfma_.pdb")
CAPSID = os.path.join(STRUCTURES, "1a8o.cif.gz")
D1M60A = os.path.join(STRUCTURES, "d1m60a_.pdb.gz")


def build_library(args, work=None, build=BUILD):
    """Runs tools/build-library; returns (status, stderr)."""
    env = dict(os.environ, BUILD=build)
    env.pop("WORK", None)
    if work:
        env["WORK"] = work
    p = subprocess.run([BUILD_LIBRARY] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stderr.decode(errors="replace")


def read(path):
    with open(path) as f:
        return f.read()


def data_lines(path):
    return [l for l in read(path).splitlines() if l and not l.startswith("#")]


def manifest_problem(lib, ignore=()):
    """None when TPLlib/MANIFEST lists every file of TPLlib/ and data/ (but those ignored,
    files of the user's) with its checksum."""
    listed = {}
    for line in read(os.path.join(lib, "TPLlib", "MANIFEST")).splitlines():
        digest, rel = line.split("  ", 1)
        listed[rel] = digest
    present = set()
    for top in ("TPLlib", "data"):
        for root, _, files in os.walk(os.path.join(lib, top)):
            present |= {os.path.relpath(os.path.join(root, f), lib) for f in files}
    present -= {"TPLlib/MANIFEST"} | set(ignore)
    if present != set(listed):
        return "not listed or missing: %s" % sorted(present ^ set(listed))
    p = subprocess.run(["sha256sum", "-c", "--quiet", "TPLlib/MANIFEST"], cwd=lib,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.stdout.decode() if p.returncode else None


def scratch(test):
    tmp = tempfile.mkdtemp(prefix="build-library-test-")
    test.addCleanup(shutil.rmtree, tmp, True)
    return tmp
