#!/usr/bin/python3
"""End-to-end tests of tools/korvane-databases: runs and the tools they start killed at any
point, against the mirror of databases_support.py (served on the loopback interface).

    databases_killed_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import unittest

from databases_support import BUILD, DATABASES, TGZ, Mirror, databases, scratch, tree


class KilledRuns(unittest.TestCase):
    """A whole run killed at any point and rerun ends with the files of an uninterrupted run;
    in between, the library is absent or complete, never half-built."""

    def test_killed_and_rerun_the_library_is_the_uninterrupted_one(self):
        import random
        import signal
        import time
        tmp = scratch(self)
        mirror = Mirror(self)
        lib = os.path.join(tmp, "pdb40")
        args = [DATABASES, "pdb-40", lib, "--first", "3", "--jobs", "2", "--tm-partners", "1",
                "--mirror", mirror.url]
        env = dict(os.environ, BUILD=BUILD)
        env.pop("WORK", None)
        env.pop("KORVANE_DATABASES_MIRROR", None)

        def run(kill_after=None):
            # A sanitized program killed while its leak check runs at exit leaves a report of
            # the check: none in the runs that are killed.
            run_env = env if kill_after is None else \
                dict(env, ASAN_OPTIONS=(env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
            p = subprocess.Popen(args, env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 universal_newlines=True, start_new_session=True)
            try:
                _, err = p.communicate(timeout=kill_after)
                return p.returncode, err
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)      # the tools it runs die with it
                p.communicate()
                return None, ""

        started = time.monotonic()
        status, err = run()
        self.assertEqual(status, 0, err)
        whole_time = time.monotonic() - started
        # The date of the build differs from run to run, and the manifest holds VERSION's sum.
        def comparable(files):
            out = dict(files)
            out["TPLlib/VERSION"] = re.sub(rb"\ndate\t[^\n]*", b"", out["TPLlib/VERSION"])
            out.pop("TPLlib/MANIFEST")
            return out
        uninterrupted = comparable(tree(lib))
        for leftover in (lib, lib + ".build-cache", lib + ".download"):
            shutil.rmtree(leftover)

        rng = random.Random(7)
        kills = []
        for attempt in range(12):
            kill_after = rng.uniform(0.2, whole_time) if attempt < 4 else None
            status, err = run(kill_after)
            if status is None:
                kills.append(round(kill_after, 2))
                if os.path.exists(lib):      # published: then it is whole
                    p = subprocess.run(["sha256sum", "-c", "--quiet", "TPLlib/MANIFEST"], cwd=lib,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    self.assertEqual(p.returncode, 0, (kills, p.stdout))
                continue
            self.assertEqual(status, 0, (kills, err))
            break
        self.assertEqual(comparable(tree(lib)), uninterrupted, kills)
        self.assertEqual(sorted(n for n in os.listdir(tmp)), ["pdb40", "pdb40.build-cache", "pdb40.download"],
                         kills)
        self.assertFalse([n for n in os.listdir(lib + ".download") if n.endswith(".part")], kills)


def processes_running(text):
    """The ids of the processes whose command line holds text."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read() and int(pid) != os.getpid():
                    found.append(int(pid))
        except (OSError, ValueError):
            pass
    return found


def alive(pids):
    """Those of pids that still run (not zombies)."""
    running = []
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] != b"Z":
                    running.append(pid)
        except OSError:
            pass
    return running


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()


def end_processes(pids):
    for pid in alive(pids):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


class KilledTools(unittest.TestCase):
    """korvane-databases stopped by a signal or killed outright, alone: the curl and the build
    it runs end with it, what they leave behind is ended by the next run, and a download or
    unpacking cut short completes when rerun."""

    def start(self, args, env_path=None):
        env = dict(os.environ, BUILD=BUILD)
        env.pop("WORK", None)
        env.pop("KORVANE_DATABASES_MIRROR", None)
        if env_path:
            env["PATH"] = env_path + os.pathsep + env["PATH"]
        p = subprocess.Popen([DATABASES] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             universal_newlines=True, start_new_session=True)
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, 9))
        return p

    def test_a_killed_run_ends_its_download_and_the_rerun_resumes_it(self):
        import signal
        for signum, status in ((signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGKILL, -signal.SIGKILL)):
            with self.subTest(signal=signum):
                tmp = scratch(self)
                mirror = Mirror(self)
                mirror.server.misbehave[TGZ] = "stall half way"
                lib = os.path.join(tmp, "lib")
                part = os.path.join(lib + ".download", os.path.basename(TGZ) + ".part")
                p = self.start(["scope-2.08-40", lib, "--download-only", "--mirror", mirror.url])
                self.assertTrue(wait_until(lambda: processes_running(part) and os.path.exists(part)
                                           and os.path.getsize(part) > 0, 30))
                curls = processes_running(part)
                self.addCleanup(end_processes, curls)
                os.kill(p.pid, signum)
                p.communicate(timeout=30)
                self.assertEqual(p.returncode, status)
                self.assertTrue(wait_until(lambda: not alive(curls), 5), "curl still runs")
                mirror.server.misbehave.clear()
                status_, out, err = databases(["scope-2.08-40", lib, "--download-only"], mirror=mirror.url)
                self.assertEqual(status_, 0, err)
                self.assertEqual(err.splitlines()[0], "korvane-databases: resuming %s%s" % (mirror.url, TGZ))
                with open(part[:-len(".part")], "rb") as f:
                    self.assertEqual(f.read(), mirror.data(TGZ))

    def test_a_stopped_build_ends_with_its_tools_and_a_killed_one_by_the_next_run(self):
        import signal
        for signum in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=signum):
                tmp = scratch(self)
                mirror = Mirror(self)
                lib = os.path.join(tmp, "lib")
                # A mkdssp that notes its process and its parent's, then never ends.
                fake = os.path.join(tmp, "fake-bin")
                os.makedirs(fake)
                marker = os.path.join(tmp, "mkdssp-started")
                with open(os.path.join(fake, "mkdssp"), "w") as f:
                    f.write("#!/bin/sh\necho \"$$ $PPID\" > %s.tmp && mv %s.tmp %s\nexec sleep 300\n"
                            % (marker, marker, marker))
                os.chmod(os.path.join(fake, "mkdssp"), 0o755)
                p = self.start(["scope-2.08-40", lib, "--no-tm-pairs", "--mirror", mirror.url], env_path=fake)
                self.assertTrue(wait_until(lambda: os.path.exists(marker), 120), p.stderr.read() if p.poll() else "")
                with open(marker) as f:
                    tool, build = [int(x) for x in f.read().split()]
                self.addCleanup(end_processes, [tool, build])
                os.kill(p.pid, signum)
                p.communicate(timeout=30)
                # The build ends with korvane-databases; the tool it ran too when the signal
                # could be caught, else the next run ends it.
                self.assertEqual(p.returncode, 128 + signum if signum != signal.SIGKILL else -signum)
                self.assertTrue(wait_until(lambda: not alive([build]), 5), "the build still runs")
                self.assertTrue(wait_until(lambda: alive([tool]) == ([tool] if signum == signal.SIGKILL else []), 5))
                status, out, err = databases(["scope-2.08-40", lib, "--download-only"], mirror=mirror.url)
                self.assertEqual((status, err.splitlines()[0]), (0, (
                    "korvane-databases: ended 1 process left running by a run that was killed: sleep"
                    if signum == signal.SIGKILL else "korvane-databases: downloaded into %s.download" % lib)))
                self.assertTrue(wait_until(lambda: not alive([tool]), 5))
                self.assertFalse(os.path.exists(lib))

    def test_unpacking_killed_and_rerun_gives_the_whole_tree(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        # The archive grows by 1,500 files of 20 kB: unpacking takes long enough to be cut.
        import random
        rng = random.Random(3)
        grown = io.BytesIO()
        with tarfile.open(mirror.path(TGZ), "r:gz") as old, tarfile.open(fileobj=grown, mode="w:gz") as new:
            for member in old:
                new.addfile(member, old.extractfile(member))
            for i in range(1500):
                text = rng.randbytes(20000)
                info = tarfile.TarInfo("pdbstyle-2.08/zz/notes-%04d.txt" % i)
                info.size = len(text)
                new.addfile(info, io.BytesIO(text))
        mirror.write(TGZ, grown.getvalue())
        lib = os.path.join(tmp, "lib")
        unpacked = os.path.join(lib + ".download", "pdbstyle-sel-gs-bib-40-2.08")
        p = self.start(["scope-2.08-40", lib, "--no-tm-pairs", "--mirror", mirror.url])
        self.assertTrue(wait_until(lambda: os.path.isdir(unpacked + ".unpacking"), 60))
        os.kill(p.pid, 9)
        p.communicate(timeout=30)
        self.assertFalse(os.path.exists(unpacked))
        status, out, err = databases(["scope-2.08-40", lib, "--stop-after", "cluster"], mirror=mirror.url)
        self.assertEqual(status, 0, err)
        with tarfile.open(mirror.path(TGZ), "r:gz") as t:
            members = {m.name: m.size for m in t if m.isfile()}
        got = {n: len(d) for n, d in tree(unpacked).items()}
        self.assertTrue(got == members, "%d files differ" % len(set(got.items()) ^ set(members.items())))
        self.assertFalse(os.path.exists(unpacked + ".unpacking"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
