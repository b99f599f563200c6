#!/usr/bin/python3
"""The man pages of the build (build/man/*.1, made by help2man) render with man: every
installed program has one, with its name, its summary and its options.

    man_test.py        (KORVANE_BUILD_DIR names the build directory)
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KORVANE_BUILD_DIR", os.path.join(REPO, "build"))
MAN_DIR = os.path.join(BUILD, "man")
PROGRAMS = ["korvane", "korvane_omp", "korvane_mkinp", "korvane_mkpredlib", "korvane_mkpack", "korvane_confidence",
            "korvane-search", "korvane-databases"]


def render(page):
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0")
    p = subprocess.run(["man", "-l", "-P", "cat", page], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       universal_newlines=True, env=env)
    return p.returncode, p.stdout, p.stderr


@unittest.skipUnless(shutil.which("help2man") and shutil.which("man"),
                     "help2man or man is not installed (tools/install-build-deps)")
class ManPages(unittest.TestCase):
    def test_every_program_has_a_page_that_renders(self):
        programs = PROGRAMS + (["korvane_mpi"] if os.path.exists(os.path.join(BUILD, "korvane_mpi")) else [])
        for program in programs:
            with self.subTest(program=program):
                page = os.path.join(MAN_DIR, program + ".1")
                self.assertTrue(os.path.isfile(page), page)
                status, text, err = render(page)
                self.assertEqual(status, 0, err)     # troff may warn about a line it cannot adjust
                self.assertNotIn("error", err.lower())
                plain = re.sub(".\x08", "", text).replace("\u2010", "-").replace("\u2212", "-")  # no overstrike
                self.assertIn("NAME", plain)
                self.assertRegex(plain, r"\n +%s +- " % re.escape(program))
                self.assertIn("--version", plain)


if __name__ == "__main__":
    unittest.main()
