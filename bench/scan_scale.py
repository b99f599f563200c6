"""Cost of library scans at scale, measured as whole processes.

Makes template libraries by copying the bundled templates (173 -> 1,730 -> 17,300; copy k of
template NAME is NAME_k), then times korvane on them, one thread: reading the library alone
(a scan whose query does not exist: the library is read, then the query fails), a scan with
one example query (1a5zA, 312 residues) and a scan with the four example queries. Each run's
CPU time (user + system) and peak memory come from the kernel's accounting of the finished
process (wait4). With --baseline, the baseline build runs in turn with the new one, pair by
pair, and the ratio baseline/new of each pair is reported (the median of the pairs, with
their minimum and maximum): pairing keeps the ratio meaningful on a machine whose speed
drifts. The result files of the two builds are compared byte for byte on the first pair, kind by
kind: the score lines (.out) must agree; the hit tables (.hits) differ where the two builds'
confidence parameters or template descriptions do.

With --pack, each library gets its template pack (templates.kpack beside the templates,
made by the new build's korvane_mkpack), which builds that read packs then use; without it,
a pack left there is removed, so that every build reads the .inp files.

Example (a new build against the previous commit's):
    bench/scan-scale --build build-s --baseline /tmp/base/build --sizes 1730,17300 --pack
Extra environment per side: --env 'KORVANE_TEMPLATE_PACK=off' --baseline-env '...'.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

BUNDLED = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "share", "korvane")
QUERIES = os.path.join(BUNDLED, "examples", "queries")
CASES = ("read", "one", "four")


def bundled_names():
    with open(os.path.join(BUNDLED, "TPLlib", "INPUT", "list")) as f:
        return [line.split()[0] for line in f if line.strip() and not line.startswith("#")]


def make_library(work, size):
    """WORK/lib<size>/all/*.inp and WORK/lib<size>/list: copies of the bundled templates."""
    names = bundled_names()
    if size % len(names):
        sys.exit(f"scan-scale: a library size must be a multiple of {len(names)}, got {size}")
    lib = os.path.join(work, f"lib{size}")
    listing = os.path.join(lib, "list")
    if os.path.exists(listing):
        return lib
    all_dir = os.path.join(lib, "all")
    os.makedirs(all_dir, exist_ok=True)
    source_dir = os.path.join(BUNDLED, "TPLlib", "INPUT", "all")
    made = []
    for copy in range(size // len(names)):
        for name in names:
            new = name if copy == 0 else f"{name}_{copy}"
            shutil.copyfile(os.path.join(source_dir, name + ".inp"), os.path.join(all_dir, new + ".inp"))
            made.append(new)
    with open(listing + ".tmp", "w") as f:
        f.write("".join(n + "\n" for n in made))
    os.rename(listing + ".tmp", listing)
    return lib


def command(build, program, lib, case, outdir):
    cmd = [os.path.join(build, program), "-tlist", os.path.join(lib, "all"), os.path.join(lib, "list")]
    if case == "read":
        cmd += ["-q", os.path.join(outdir, "no-such-query.inp")]
    elif case == "one":
        cmd += ["-q", os.path.join(QUERIES, "1a5zA.inp")]
    else:
        cmd += ["-qlist", QUERIES, os.path.join(QUERIES, "list")]
    return cmd + ["-type", "8", "-quiet", "-odir", outdir + "/"]


def run_once(cmd, env, outdir):
    """(cpu seconds, wall seconds, peak MiB, exit status) of one run into an empty outdir."""
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    with open(os.path.join(outdir + ".stderr"), "w") as err:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024.0, proc.returncode


def compare_results(dir_a, dir_b):
    """What the two builds wrote, file kind by file kind: the score lines (.out) must be the
    same; the hit tables (.hits) differ where the builds' confidence or descriptions do."""
    files_a, files_b = sorted(os.listdir(dir_a)), sorted(os.listdir(dir_b))
    if files_a != files_b:
        return "DIFFERENT file names: " + " ".join(sorted(set(files_a) ^ set(files_b)))
    verdicts = []
    for kind in sorted({os.path.splitext(f)[1] for f in files_a}):
        same = all(filecmp.cmp(os.path.join(dir_a, f), os.path.join(dir_b, f), shallow=False)
                   for f in files_a if f.endswith(kind))
        verdicts.append(f"{kind or 'other'} {'identical' if same else 'DIFFERENT'}")
    return ", ".join(verdicts)


def place_pack(args, lib):
    """The library's template pack made (--pack) or removed."""
    pack = os.path.join(lib, "all", "templates.kpack")
    if not args.pack:
        if os.path.exists(pack):
            os.remove(pack)
        return
    subprocess.run([os.path.join(args.build, "korvane_mkpack"), "-tlist", os.path.join(lib, "all"),
                    os.path.join(lib, "list"), "-o", pack], check=True, stderr=subprocess.DEVNULL,
                   env=environment([]))


def spread(values, fmt):
    return f"{fmt.format(statistics.median(values))} [{fmt.format(min(values))}-{fmt.format(max(values))}]"


def environment(extra):
    env = dict(os.environ, KORVANEDIR=BUNDLED, OMP_NUM_THREADS="1")
    for item in extra:
        key, _, value = item.partition("=")
        env[key] = value
    return env


def measure(args, lib, size, case):
    sides = [("new", args.build, environment(args.env))]
    if args.baseline:
        sides.append(("baseline", args.baseline, environment(args.baseline_env)))
    runs = {label: [] for label, _, _ in sides}
    outdirs = {label: os.path.join(args.work, f"out-{label}") for label, _, _ in sides}
    pairs = args.pairs if size < 10000 or case == "read" else args.large_pairs
    for pair in range(pairs + args.warmup):
        for label, build, env in sides:
            result = run_once(command(build, args.program, lib, case, outdirs[label]), env, outdirs[label])
            if result[3] != (1 if case == "read" else 0):
                sys.exit(f"scan-scale: {label} {case} at {size} exited with {result[3]}; see {outdirs[label]}.stderr")
            if pair >= args.warmup:
                runs[label].append(result)
        if pair == 0 and args.baseline and case != "read":
            verdict = compare_results(outdirs["new"], outdirs["baseline"])
            print(f"# {case} {size}: result files of the two builds: {verdict}", flush=True)
    for label, _, _ in sides:
        r = runs[label]
        print(f"{case:5} {size:6} {label:9} cpu_s {spread([x[0] for x in r], '{:.3f}')}  "
              f"wall_s {spread([x[1] for x in r], '{:.3f}')}  peak_MiB {spread([x[2] for x in r], '{:.1f}')}",
              flush=True)
    if args.baseline:
        ratios = [b[0] / n[0] for n, b in zip(runs["new"], runs["baseline"])]
        print(f"{case:5} {size:6} {'speed-up':9} baseline/new cpu, paired: {spread(ratios, '{:.2f}')}  "
              f"({len(ratios)} pairs)", flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build directory of the programs measured")
    parser.add_argument("--baseline", help="build directory of the programs to pair against")
    parser.add_argument("--program", default="korvane", help="program of the build (default korvane)")
    parser.add_argument("--sizes", default="1730,17300", help="library sizes, multiples of 173")
    parser.add_argument("--cases", default=",".join(CASES), help="of read, one, four")
    parser.add_argument("--pairs", type=int, default=5, help="runs (pairs) per case")
    parser.add_argument("--large-pairs", type=int, default=3, help="runs (pairs) per scan of 10,000+ templates")
    parser.add_argument("--warmup", type=int, default=1, help="uncounted first runs (pairs)")
    parser.add_argument("--work", default="/tmp/korvane-scan-scale", help="where the libraries are made")
    parser.add_argument("--env", action="append", default=[], help="KEY=VALUE for the new build's runs")
    parser.add_argument("--baseline-env", action="append", default=[], help="KEY=VALUE for the baseline's")
    parser.add_argument("--pack", action="store_true", help="give each library its template pack")
    parser.add_argument("--setup", metavar="COMMAND",
                        help="run once per library after it is made, with LIB set to its directory "
                             "(e.g. making a pack)")
    args = parser.parse_args(argv)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    for size in (int(s) for s in args.sizes.split(",")):
        lib = make_library(args.work, size)
        place_pack(args, lib)
        if args.setup:
            subprocess.run(args.setup, shell=True, check=True, env=dict(os.environ, LIB=lib))
        for case in args.cases.split(","):
            if case not in CASES:
                sys.exit(f"scan-scale: unknown case {case!r} (known: {', '.join(CASES)})")
            measure(args, lib, size, case)
    return 0
