#!/usr/bin/python3
"""End-to-end tests of tools/korvane-databases: its downloads from the mirror of
databases_support.py (served on the loopback interface) resumed, checked and failing.

    databases_downloads_test.py [TestClass ...]     (KORVANE_BUILD_DIR names the build directory)
"""
import gzip
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import time
import unittest

from databases_support import (ALL_FASTA, CLA, CLUSTERS40, DATABASES, DES, FASTA, PDB_CLUSTERS, TGZ, Mirror,
    databases, scratch, tree)


class Downloads(unittest.TestCase):
    """Resuming, checking and failing downloads; nothing is built from a bad one."""

    def test_a_download_cut_short_resumes_where_it_stopped(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        lib = os.path.join(tmp, "lib")
        # What curl leaves when it is killed part way: the first part of the file.
        cache = lib + ".download"
        os.makedirs(cache)
        whole = mirror.data(TGZ)
        with open(os.path.join(cache, os.path.basename(TGZ) + ".part"), "wb") as f:
            f.write(whole[:len(whole) // 2])
        status, out, err = databases(["scope-2.08-40", lib, "--download-only"], mirror=mirror.url)
        self.assertEqual(status, 0, err)
        self.assertEqual(err.splitlines(), [
            "korvane-databases: resuming %s%s" % (mirror.url, TGZ),
            "korvane-databases: downloading %s%s" % (mirror.url, FASTA),
            "korvane-databases: downloading %s%s" % (mirror.url, CLA),
            "korvane-databases: downloading %s%s" % (mirror.url, DES),
            "korvane-databases: downloaded into %s" % cache])
        self.assertEqual(mirror.server.requests[0], ("/" + TGZ, "bytes=%d-" % (len(whole) // 2)))
        with open(os.path.join(cache, os.path.basename(TGZ)), "rb") as f:
            self.assertEqual(f.read(), whole)
        self.assertEqual(sorted(n for n in os.listdir(cache) if not n.startswith(".")),
                         sorted(os.path.basename(r) for r in (TGZ, FASTA, CLA, DES)))
        self.assertFalse(os.path.exists(lib))

    def test_a_bad_download_stops_with_the_url_and_the_problem(self):
        cases = [
            # (what the mirror serves, checksums given, message)
            ("no classification file", None,
             "korvane-databases: download failed: {url}%s: curl: (22) The requested URL returned error: 404 "
             "(rerun to resume)" % CLA),
            ("a truncated tarball", None,
             "korvane-databases: {url}%s: damaged archive: {archive_error}; the file is removed, rerun to download "
             "it again" % TGZ),
            ("as published", "wrong FASTA checksum",
             "korvane-databases: {url}%s: checksum mismatch: sha256 {fasta_sha}, expected %s; the file is removed, "
             "rerun to download it again" % (FASTA, "0" * 64)),
        ]
        for served, sums, message in cases:
            with self.subTest(served=served, sums=sums):
                tmp = scratch(self)
                mirror = Mirror(self)
                args = ["scope-2.08-40", os.path.join(tmp, "lib")]
                if served == "no classification file":
                    os.remove(mirror.path(CLA))
                archive_error = ""
                if served == "a truncated tarball":
                    data = mirror.data(TGZ)
                    with open(mirror.path(TGZ), "wb") as f:
                        f.write(data[:len(data) - 100])
                    try:
                        with tarfile.open(mirror.path(TGZ), "r:gz") as t:
                            for _ in t:
                                pass
                    except (tarfile.TarError, EOFError) as e:
                        archive_error = str(e)
                if sums:
                    listing = os.path.join(tmp, "sums")
                    with open(listing, "w") as f:
                        f.write("%s  %s\n" % ("0" * 64, os.path.basename(FASTA)))
                    args += ["--sha256", listing]
                status, out, err = databases(args, mirror=mirror.url)
                expected = message.format(url=mirror.url, archive_error=archive_error,
                                          fasta_sha=hashlib.sha256(mirror.data(FASTA)).hexdigest())
                self.assertEqual((status, out, err.splitlines()[-1]), (1, "", expected))
                self.assertEqual(sorted(os.listdir(tmp)), ["lib.download"] + (["sums"] if sums else []))
                self.assertFalse([n for n in os.listdir(os.path.join(tmp, "lib.download")) if n.endswith(".part")
                                  and served != "no classification file"])

    def test_a_server_that_never_answers_or_stalls_fails_after_the_retries(self):
        # --timeout 1: curl gives up on an attempt after a second without data, then tries
        # once more (--retries 1), then the run stops naming the URL.
        for mode in ("silent", "stall"):
            with self.subTest(mode=mode):
                tmp = scratch(self)
                mirror = Mirror(self)
                mirror.server.misbehave[TGZ] = mode
                started = time.monotonic()
                status, out, err = databases(["scope-2.08-40", os.path.join(tmp, "lib"), "--download-only",
                                              "--timeout", "1", "--retries", "1"], mirror=mirror.url, timeout=60)
                self.assertEqual((status, out), (1, ""), err)
                self.assertRegex(err.splitlines()[-1], r"^korvane-databases: download failed: %s: curl: \(28\) "
                                 r"Operation too slow\. .* \(rerun to resume\)$" % re.escape(mirror.url + TGZ))
                self.assertEqual(mirror.fetched(TGZ), 2)
                self.assertLess(time.monotonic() - started, 30)

    def test_a_part_already_complete_or_a_server_without_byte_ranges_recovers(self):
        cases = [
            # (what a run left in FILE.part, the server's way, what the rerun says)
            ("the whole file", None, []),
            ("the file and 65536 bytes more", None,
             ["korvane-databases: {url}: the part downloaded before is not the file's start; downloading it again "
              "from the start"]),
            ("half the file", "no ranges",
             ["korvane-databases: {url}: the server does not resume downloads; downloading it again from the start"]),
        ]
        for part, mode, said in cases:
            with self.subTest(part=part, mode=mode):
                tmp = scratch(self)
                mirror = Mirror(self)
                if mode:
                    mirror.server.misbehave[TGZ] = mode
                whole = mirror.data(TGZ)
                cache = os.path.join(tmp, "lib.download")
                os.makedirs(cache)
                with open(os.path.join(cache, os.path.basename(TGZ) + ".part"), "wb") as f:
                    f.write({"the whole file": whole, "the file and 65536 bytes more": whole + b"\0" * 65536,
                             "half the file": whole[:len(whole) // 2]}[part])
                for attempt in (1, 2):      # and the rerun finds it in place
                    status, out, err = databases(["scope-2.08-40", os.path.join(tmp, "lib"), "--download-only"],
                                                 mirror=mirror.url)
                    self.assertEqual(status, 0, err)
                    if attempt == 1:
                        self.assertEqual(err.splitlines()[:1 + len(said)], [
                            "korvane-databases: resuming %s%s" % (mirror.url, TGZ)]
                            + [line.format(url=mirror.url + TGZ) for line in said])
                with open(os.path.join(cache, os.path.basename(TGZ)), "rb") as f:
                    self.assertEqual(f.read(), whole)
                self.assertFalse([n for n in os.listdir(cache) if n.endswith(".part")])

    def test_two_runs_into_one_directory_take_turns(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        mirror.server.misbehave[TGZ] = "slow"
        lib = os.path.join(tmp, "lib")
        env = dict(os.environ)
        env.pop("KORVANE_DATABASES_MIRROR", None)
        runs = [subprocess.Popen([DATABASES, "scope-2.08-40", lib, "--download-only", "--mirror", mirror.url],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
                for _ in range(2)]
        results = [p.communicate(timeout=120) + (p.returncode,) for p in runs]
        self.assertEqual([r[2] for r in results], [0, 0], results)
        errs = sorted((r[1] for r in results), key=len)
        self.assertEqual(errs[0], "korvane-databases: waiting for the other run that downloads into %s.download\n"
                                  "korvane-databases: downloaded into %s.download\n" % (lib, lib))
        self.assertEqual(mirror.fetched(TGZ), 1)
        for rel in (TGZ, FASTA, CLA, DES):
            with open(os.path.join(lib + ".download", os.path.basename(rel)), "rb") as f:
                self.assertEqual(f.read(), mirror.data(rel), rel)

    def test_a_file_that_unpacks_to_far_more_than_a_real_one_is_refused(self):
        zeros = 32 << 20        # 32 MB of zeros: about 32 kB packed
        bomb_tgz = io.BytesIO()
        with tarfile.open(fileobj=bomb_tgz, mode="w:gz") as t:
            info = tarfile.TarInfo("pdbstyle-2.08/yz/d1xyza_.ent")
            info.size = zeros
            t.addfile(info, io.BytesIO(bytes(zeros)))
        bomb_cif = gzip.compress(b"data_2LTX\n" + b" " * zeros)
        cases = [
            # (set, file, its bomb, what the check finds)
            ("scope-2.08-40", TGZ, bomb_tgz.getvalue(), "unpacks to more than {limit} bytes, {ratio} times its size "
                                                         "(a real one to at most 25 times)"),
            ("pdb-40", "download/2LTX.cif.gz", bomb_cif, "unpacks to more than {limit} bytes, {ratio} times its "
                                                         "size (a real one to at most 25 times)"),
        ]
        for name, rel, bomb, problem in cases:
            with self.subTest(file=rel):
                tmp = scratch(self)
                mirror = Mirror(self)
                mirror.write(rel, bomb)
                status, out, err = databases([name, os.path.join(tmp, "lib"), "--download-only", "--first", "1"],
                                             mirror=mirror.url)
                limit = max(25 * len(bomb), 16 << 20)
                found = re.search(r", (\d+) times its size", err)
                self.assertTrue(found, err)
                self.assertGreater(int(found.group(1)), 25)
                self.assertEqual((status, out, err.splitlines()[-1]), (1, "", (
                    "korvane-databases: %s%s: %s; the file is removed, rerun to download it again"
                    % (mirror.url, rel, problem.format(limit=limit, ratio=found.group(1))))))
                self.assertFalse([n for n in tree(tmp) if n.endswith((".tgz", ".cif.gz", ".part"))])

    def test_a_byte_that_is_not_utf8_names_the_file_and_line(self):
        cases = [
            # (set, file, its lines, where the bad byte is)
            ("scope-2.08-40", CLA, None, 3),
            ("pdb-40", CLUSTERS40, PDB_CLUSTERS, 2),
        ]
        for name, rel, lines, bad in cases:
            for where in ("served", "left by an earlier run"):
                with self.subTest(file=rel, where=where):
                    tmp = scratch(self)
                    mirror = Mirror(self)
                    lines = mirror.data(rel).split(b"\n")
                    lines[bad - 1] += b" caf\xe9"
                    cache = os.path.join(tmp, "lib.download")
                    if where == "served":
                        mirror.write(rel, b"\n".join(lines))
                        expected = ("korvane-databases: %s%s: line %d: not UTF-8 text (byte 0xe9); the file is "
                                    "removed, rerun to download it again" % (mirror.url, rel, bad))
                    else:
                        os.makedirs(cache)
                        with open(os.path.join(cache, os.path.basename(rel)), "wb") as f:
                            f.write(b"\n".join(lines))
                        expected = ("korvane-databases: %s: line %d: not UTF-8 text (byte 0xe9); delete it to "
                                    "download it again" % (os.path.join(cache, os.path.basename(rel)), bad))
                    status, out, err = databases([name, os.path.join(tmp, "lib"), "--download-only", "--first", "1"],
                                                 mirror=mirror.url)
                    self.assertEqual((status, out, err.splitlines()[-1]), (1, "", expected))

    def test_every_astral_domain_with_all_sequences(self):
        tmp = scratch(self)
        mirror = Mirror(self)
        status, out, err = databases(["scope-2.08-40", os.path.join(tmp, "lib"), "--download-only",
                                      "--all-sequences"], mirror=mirror.url)
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(p for p, _ in mirror.server.requests), sorted("/" + r for r in (TGZ, ALL_FASTA, CLA, DES)))

    def test_refusals_and_the_list_of_sets(self):
        status, out, err = databases(["--list"])
        self.assertEqual((status, err), (0, ""))
        self.assertIn("scope-2.08-40\tSCOPe 2.08 domains, ASTRAL subset of < 40% identity (pdbstyle files)\n"
                      "\thttps://scop.berkeley.edu/downloads/pdbstyle/pdbstyle-sel-gs-bib-40-2.08.tgz\n", out)
        self.assertIn("scope-2.08-95\t", out)
        self.assertIn("\tneeds memory about 2 GB (MMseqs2's clustering; the build's own memory does not grow with "
                      "the set); disk about 10 GB: the 1 GB archive, 4.6 GB unpacked, about 3 GB of build cache and "
                      "1 GB of library\nscope-2.08-95\t", out)
        self.assertEqual(out.count("\n\tneeds memory about 2 GB"), len(re.findall(r"(?m)^\S", out)))
        for args, message in [
            (["scope-1.0", "lib"], "unknown set scope-1.0; known: pdb-30, pdb-40, pdb-70, scope-2.08-40, scope-2.08-95"),
            (["scope-2.08-40"], "usage: korvane-databases NAME DIR [options]; korvane-databases --list names the sets"),
            (["scope-2.08-40", "lib", "--frobnicate"], "unknown option --frobnicate (--help lists them)"),
            (["scope-2.08-40", "lib", "--jobs", "0"], "--jobs takes a positive number, not 0"),
            (["scope-2.08-40", "lib", "--timeout", "0"], "--timeout takes a positive number, not 0"),
            (["scope-2.08-40", "lib", "--retries", "x"], "--retries takes 0 or a positive number, not x"),
            (["scope-2.08-40", "lib", "--mirror"], "--mirror needs a value"),
            (["scope-2.08-40", "lib", "--tm-partners", "-1"], "--tm-partners takes 0 or a positive number, not -1"),
        ]:
            with self.subTest(args=args):
                self.assertEqual(databases(args), (1, "", "korvane-databases: %s\n" % message))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
