#!/usr/bin/python3
"""Tests of tools/korvane_report.py: the report pages made from the fixture tests/data/report/
loaded in headless Chromium with the network unavailable.

    report_browser_test.py [TestClass ...]
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from report_support import (CHROMIUM, FIXTURE, LIBRARY, hit_bars, json_block, make_query_dir, read,
    run_report, write)


# ---------------------------------------------------------------- in a browser

def png_pixels(path):
    """(width, height, [row of (r, g, b)]) of an 8-bit RGB or RGBA PNG without interlace."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, chunks, idat = 8, {}, b""
    while pos < len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG layout"
    bpp = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, height, rows


def page_requests(netlog):
    """URLs that the page asked for (the browser's own requests, initiated by no origin, aside)."""
    with open(netlog) as f:
        log = json.load(f)
    start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    return [e["params"].get("url") for e in log["events"] if e["type"] == start
            and e.get("params", {}).get("initiator", "not an origin") != "not an origin"]


def chromium(url, *extra):
    """Headless Chromium on a page, every network request failing; returns standard output."""
    profile = tempfile.mkdtemp(prefix="korvane-chromium-")
    try:
        cmd = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND",
               "--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--hide-scrollbars",
               "--virtual-time-budget=5000"] + list(extra) + [url]
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, universal_newlines=True,
                           timeout=120)
        return p.returncode, p.stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


@unittest.skipUnless(os.access(CHROMIUM, os.X_OK), "chromium is not installed (dev/install-dev-deps)")
class Browser(unittest.TestCase):
    """The fixture's pages loaded from file: URLs with the network unavailable."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="korvane-report-browser-")
        cls.qdir = make_query_dir(cls.tmp)
        code, _, err = run_report(["--library", LIBRARY, "--index", cls.tmp])
        assert code == 0, err
        cls.url = "file://" + os.path.join(cls.qdir, "report.html")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_page_draws_its_map_table_and_3d_view(self):
        netlog = os.path.join(self.tmp, "net.json")
        code, dom = chromium(self.url, "--dump-dom", "--log-net-log=" + netlog)
        self.assertEqual(code, 0)
        self.assertEqual(page_requests(netlog), [])
        self.assertEqual(hit_bars(dom), [str(k) for k in range(1, 11)])
        data = json_block(dom, "korvane-data")
        self.assertEqual([h["template"] for h in data["hits"][:3]], ["d1yeb", "d1m60aA", "d1lfmaA"])
        state = re.search(r'<div id="viewer" [^>]*data-viewer="([^"]*)"', dom).group(1)
        self.assertIn(state, ("ready", "no-webgl"))
        if state == "ready":
            self.assertIn("<canvas", dom)
            self.assertIn("Model 1 of the query (rainbow, N- to C-terminus) on template d1yeb", dom)
        else:
            sys.stderr.write("report test: this chromium has no WebGL; the viewer says so: %s\n"
                             % re.search(r'<div id="viewer-msg">([^<]*)', dom).group(1))
        shot = os.path.join(self.tmp, "page.png")
        code, _ = chromium(self.url, "--screenshot=" + shot, "--window-size=1200,900")
        self.assertEqual(code, 0)
        width, height, rows = png_pixels(shot)
        self.assertEqual((width, height), (1200, 900))
        inked = sum(1 for r in rows for px in r if min(px) < 230)
        red = sum(1 for r in rows for (cr, cg, cb) in r if cr > 190 and cg < 80 and cb < 80)
        self.assertGreater(inked, width * height // 20)     # header, map, table: far from blank
        self.assertGreater(red, 2000)                       # the three confident bars of the map

    def test_without_webgl_the_viewer_says_so_and_headers_sort_the_table(self):
        # A copy of the page that clicks the probability header twice and notes the order of the rows.
        page = read(os.path.join(self.qdir, "report.html"))
        clicks = ('<script>var th=document.querySelectorAll("#hit-table th")[2], order=[];'
                  'function note(){order.push(Array.prototype.map.call('
                  'document.querySelectorAll("#hit-table tbody tr"),'
                  'function(r){return r.cells[1].textContent;}).join(" "));}'
                  'th.click();note();th.click();note();document.body.setAttribute("data-order",order.join("|"));'
                  '</script></body>')
        sorted_page = os.path.join(self.qdir, "sorted.html")
        write(sorted_page, page.replace("</body>", clicks))
        code, dom = chromium("file://" + sorted_page, "--dump-dom", "--disable-3d-apis")
        self.assertEqual(code, 0)
        table = [l.split(None, 13) for l in read(os.path.join(FIXTURE, "d1cih.hits")).splitlines()[1:]]
        up = [w[1] for w in sorted(table, key=lambda w: (float(w[2]), int(w[0])))]
        down = [w[1] for w in sorted(table, key=lambda w: (-float(w[2]), int(w[0])))]
        self.assertIn('data-order="%s|%s"' % (" ".join(up), " ".join(down)), dom)
        self.assertIn('<div id="viewer" data-viewer="no-webgl"><div id="viewer-msg">3D view unavailable: this browser '
                      'offers no WebGL. The models are the files model_K.pdb.</div>', dom)
        self.assertEqual(len(hit_bars(dom)), 10)

    def test_the_index_page_lists_and_sorts(self):
        code, dom = chromium("file://" + os.path.join(self.tmp, "index.html"), "--dump-dom")
        self.assertEqual(code, 0)
        self.assertEqual(json_block(dom, "korvane-data")["queries"][0]["best"], "d1yeb")
        self.assertIn('<a href="d1cih/report.html">d1cih</a>', dom)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
