# SPDX-License-Identifier: Zlib
"""End-to-end tests of the report page that Quorvendalis-parallel and
Quorvendalis-merge write with --html: what the page shows is read back
from its markup and held against the hit files of the same run, and the
page is loaded in headless Chromium where one is installed."""

import html.parser
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from parallel_test import EXE, FRONT, HIT_FILES, IMITATIONS, MERGE, Run, lines_text, listing, read, run

HEADER_SIZE = 407
FOOTER = b"</pre></font></body></html>"


def hit_lines(path):
    """The hit lines of a hit file, each without its line feed."""
    body = read(path)[HEADER_SIZE:]
    if body.endswith(FOOTER):
        body = body[:-len(FOOTER)]
    return body.split(b"\n")[:-1] if body else []


class PageReader(html.parser.HTMLParser):
    """What a page shows: its status, each set's row in the table of sets
    and its section of hits, with each hit's text read back to its bytes
    (the page's escapes undone) and its marked parts."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.status = None
        self.status_text = ""
        self.table = {}  # set -> hits in the table of sets
        self.sets = {}   # set -> {"hits", "rows", "none", "cut", "files"}
        self.scripts = 0
        self._stack = []
        self._set = None
        self._cell = None
        self._row = None
        self._in_status = False
        self._table_set = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = (a.get("class") or "").split()
        self._stack.append((tag, cls))
        if tag in ("script", "link", "img", "iframe", "object"):
            self.scripts += 1
        if tag == "p" and a.get("id") == "status":
            self.status = cls
            self._in_status = True
        if tag == "td" and "hits" in cls and a.get("data-hits") is not None:
            self.table[self._table_set] = int(a["data-hits"])
        if tag == "tr" and "set" in cls:
            self._table_set = int(a["data-set"])
        if tag == "section" and "set-hits" in cls:
            self._set = {"rows": [], "none": "", "cut": "", "files": []}
            self.sets[int(a["data-set"])] = self._set
        if self._set is None:
            return
        if tag == "tr" and "hit" in cls:
            self._row = {"text": b"", "marks": [], "line": ""}
            self._set["rows"].append(self._row)
        if tag == "td" and self._row is not None:
            self._cell = cls[0] if cls else ""
        if tag == "code" and "name" in cls:
            self._set["files"].append("")

    def handle_endtag(self, tag):
        while self._stack:
            t, _ = self._stack.pop()
            if t == tag:
                break
        if tag == "p":
            self._in_status = False
        if tag == "tr":
            self._row = None
        if tag == "td":
            self._cell = None
        if tag == "section":
            self._set = None

    def _inside(self, tag, cls=None):
        return any(t == tag and (cls is None or cls in c) for t, c in self._stack)

    def handle_data(self, data):
        if self._in_status:
            self.status_text += data
        if self._set is None:
            return
        if self._inside("p", "none"):
            self._set["none"] += data
        if self._inside("p", "cut"):
            self._set["cut"] += data
        if self._inside("code", "name"):
            self._set["files"][-1] += data
        if self._row is not None and self._cell == "text":
            if self._inside("span", "esc"):
                raw = bytes([int(data[2:], 16)]) if data.startswith("\\x") else chr(int(data[2:], 16)).encode()
            else:
                raw = data.encode()
            if self._inside("mark"):
                self._row["marks"].append(raw)
            self._row["text"] += raw
        if self._row is not None and self._cell == "ln":
            self._row["line"] += data


def read_page(text):
    p = PageReader()
    p.feed(text)
    p.close()
    return p


class Page(unittest.TestCase):
    """The page of a run against its hit files."""

    FILES = {
        "imitations.txt": IMITATIONS,
        "f1.txt": lines_text(1, 800),
        "odd<&>\"name'.txt": b"timeout & \x1b[1m time\x00 \xff\n" * 3,
    }
    LIST = listing(["imitations.txt", "f1.txt", "odd<&>\"name'.txt", "imitations.txt"])
    ANSWERS = b"*\n\n*timeout*\ntime\nout\n\n*no such line*\n\n"

    def check_against_hit_files(self, page_path, hit_dir, sets=3):
        page = read_page(read(page_path).decode("utf-8"))
        self.assertEqual(page.scripts, 0)
        for n in range(1, sets + 1):
            with self.subTest(set=n):
                lines = hit_lines(os.path.join(hit_dir, HIT_FILES[n - 1]))
                self.assertEqual(page.table[n], len(lines))
                s = page.sets[n]
                self.assertEqual([row["text"] for row in s["rows"]], lines[:2000])
                self.assertEqual(s["none"], "no hits" if not lines else "")
        return page

    def test_counts_and_lines_agree_with_the_hit_files(self):
        r = Run(self, self.FILES, self.LIST, self.ANSWERS, ["-j", "2"])
        pages = {}
        # In one shard the run is this process's own; in three the merge's.
        for shards in ("1", "3"):
            merged = r.parallel(["--shards", shards, "--html", "../page-%s.html" % shards])
            r.compare(merged)
            self.assertEqual(merged.returncode, 0, merged.stderr)
            pages[shards] = self.check_against_hit_files(os.path.join(r.base, "page-%s.html" % shards),
                                                         r.dir("parallel"))
        self.assertEqual(pages["1"].status, ["status", "done"])
        for n in (1, 2, 3):
            self.assertEqual(pages["3"].sets[n], pages["1"].sets[n])
        two = pages["1"].sets[2]
        self.assertTrue(two["rows"])
        for row in two["rows"]:
            self.assertTrue(set(row["marks"]) <= {b"time", b"out", b"timeout"}, row)
            self.assertIn(b"timeout", b"".join(row["marks"]))
        self.assertEqual(two["files"], ["../data/f1.txt", "../data/odd<&>\"name'.txt"])
        self.assertEqual(pages["1"].sets[1]["files"][0], "../data/imitations.txt")
        self.assertEqual(pages["1"].sets[1]["files"][-1], "../data/imitations.txt")
        self.assertEqual(pages["1"].sets[3]["rows"], [])

    def test_merge_step_writes_the_page(self):
        r = Run(self, self.FILES, self.LIST, self.ANSWERS)
        rundir = os.path.join(r.base, "rundir")
        plan = run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "3", "../list"], r.dir("parallel"), r.answers)
        self.assertEqual(plan.returncode, 0, plan.stderr)
        for shard in read(os.path.join(rundir, "shards")).decode().split():
            subprocess.run([FRONT, "--shard", os.path.join(rundir, shard)], check=False)
        merged = run([MERGE, "--html", "../page.html", "--json", "../hits.json", rundir], r.dir("parallel"), b"")
        r.compare(merged)
        page = self.check_against_hit_files(os.path.join(r.base, "page.html"), r.dir("parallel"))
        self.assertEqual(page.status, ["status", "done"])
        self.assertTrue(os.path.getsize(os.path.join(r.base, "hits.json")) > 0)

    def test_a_set_with_many_hits_shows_the_first_2000(self):
        lines = b"".join(b"line %d of many\n" % i for i in range(2600))
        r = Run(self, {"many.txt": lines}, listing(["many.txt"]), b"*\n\n*line 25??*\n\n", ["-j", "2"])
        for shards in ("1", "2"):
            merged = r.parallel(["--shards", shards, "--html", "../page.html"])
            self.assertEqual(merged.returncode, 0, merged.stderr)
            page = self.check_against_hit_files(os.path.join(r.base, "page.html"), r.dir("parallel"), sets=2)
            self.assertEqual(page.table[1], 2600)
            self.assertEqual(len(page.sets[1]["rows"]), 2000)
            self.assertEqual(page.sets[1]["cut"],
                             "Shown here: the first 2,000 of 2,600 hits. All of them are in the hit file "
                             "Quorvendalis.hits.pattern1.html.")
            self.assertEqual(page.sets[2]["cut"], "")

    def test_a_run_that_stops_writes_what_was_searched(self):
        files = {"f1.txt": lines_text(1, 300), "f2.txt": lines_text(2, 300)}
        r = Run(self, files, listing(["f1.txt", "none<1>.txt", "f2.txt"]), b"*timeout*\n\n", ["-j", "2"])
        for shards in ("1", "3"):
            merged = r.parallel(["--shards", shards, "--html", "../page.html"])
            r.compare(merged)
            self.assertEqual(merged.returncode, 1)
            page = self.check_against_hit_files(os.path.join(r.base, "page.html"), r.dir("parallel"), sets=1)
            self.assertEqual(page.status, ["status", "failed"])
            self.assertEqual(page.status_text,
                             "The run did not complete (exit status 1): 1 listed file searched. It stopped at "
                             "../data/none<1>.txt, which cannot be opened. This page shows what was searched "
                             "before it stopped.")
            self.assertEqual(page.sets[1]["files"], ["../data/f1.txt"])

    def test_a_page_that_cannot_be_written_fails_before_the_run(self):
        r = Run(self, {"f1.txt": lines_text(1, 30)}, listing(["f1.txt"]), b"*\n\n", ["-j", "2"])
        merged = r.parallel(["--html", "../no/such/dir/page.html"])
        self.assertEqual(merged.returncode, 1)
        self.assertEqual(merged.stdout, b"")
        self.assertIn(b"cannot write ../no/such/dir/page.html: No such file or directory", merged.stderr)
        self.assertEqual([f for f in os.listdir(r.dir("parallel")) if f.startswith("Quorvendalis.")], [])


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


def browse(args, url):
    profile = tempfile.mkdtemp(prefix="qp-chromium.")
    try:
        argv = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile] + args + [url]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    finally:
        shutil.rmtree(profile, True)


@unittest.skipIf(chromium() is None, "chromium is not installed (Debian's package chromium)")
class PageInChromium(unittest.TestCase):
    """The page as a browser makes it: its DOM and a screenshot at 1200
    pixels."""

    def test_dom_and_screenshot(self):
        r = Run(self, Page.FILES, Page.LIST, Page.ANSWERS, ["-j", "2", "--shards", "3"])
        merged = r.parallel(["--html", "../page.html"])
        self.assertEqual(merged.returncode, 0, merged.stderr)
        path = os.path.join(r.base, "page.html")
        url = "file://" + path
        dom = browse(["--dump-dom"], url)
        self.assertEqual(dom.returncode, 0, dom.stderr)
        page = read_page(dom.stdout.decode("utf-8"))
        self.assertEqual(page.scripts, 0)
        self.assertEqual(page.status, ["status", "done"])
        for n in (1, 2, 3):
            lines = hit_lines(os.path.join(r.dir("parallel"), HIT_FILES[n - 1]))
            self.assertEqual(page.table[n], len(lines))
            self.assertEqual([row["text"] for row in page.sets[n]["rows"]], lines)
        self.assertEqual(page.sets[3]["none"], "no hits")
        self.assertEqual(page.sets[1]["none"], "")
        odd = [row for row in page.sets[2]["rows"] if b"\x1b" in row["text"]]
        self.assertEqual(len(odd), 3)
        self.assertEqual(odd[0]["marks"], [b"timeout", b"time"])
        # The markup in the file's name stayed text.
        self.assertIn("../data/odd<&>\"name'.txt", page.sets[2]["files"])

        shot = os.path.join(r.base, "page.png")
        taken = browse(["--screenshot=" + shot, "--window-size=1200,900", "--hide-scrollbars"], url)
        self.assertEqual(taken.returncode, 0, taken.stderr)
        png = read(shot)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(png[12:16], b"IHDR")
        self.assertEqual(struct.unpack(">II", png[16:24]), (1200, 900))
        keep = os.environ.get("QUORVENDALIS_PAGE_SHOT")
        if keep:
            shutil.copyfile(shot, keep)

    def test_algorithms_chart(self):
        # One bar a compared algorithm, in the table's order, each as long
        # as its median against the longest figure, with its figures beside.
        # Enough text that each algorithm takes clocks to scan it.
        files = dict(Page.FILES, **{"big%d.txt" % k: lines_text(k, 100000) for k in range(3)})
        r = Run(self, files, listing(["big0.txt", "big1.txt", "big2.txt"]), b"*timeout*\nw1\nw2\n\n",
                ["-j", "2", "--shards", "3"])
        merged = r.parallel(["--html", "../page.html", "--algorithms", "all", "--rounds", "3"])
        self.assertEqual(merged.returncode, 0, merged.stderr)
        dom = browse(["--dump-dom"], "file://" + os.path.join(r.base, "page.html"))
        self.assertEqual(dom.returncode, 0, dom.stderr)
        chart = ChartReader()
        chart.feed(dom.stdout.decode("utf-8"))
        self.assertEqual(chart.svgs, 1)
        self.assertEqual(chart.names, ["Horspool", "Brute_Force", "Quick_Boyer_Moore", "SMITH_Boyer_Moore",
                                       "Karp_Rabin"])
        self.assertEqual(len(chart.bars), 5)
        table = merged.stdout.rsplit(b"\nSearch clocks of each algorithm over 3 rounds:\n", 1)[1]
        medians = [int(line.split()[1].replace(b",", b"")) for line in table.splitlines()[1:]]
        figures = [int(f.split(" clocks")[0].replace(",", "")) for f in chart.figures]
        # The chart rounds what the table cuts to whole clocks.
        for shown, median in zip(figures, medians):
            self.assertIn(shown - median, (0, 1))
        self.assertGreater(max(medians), 0)
        longest = max(chart.bars)
        self.assertLessEqual(longest, 520.0)
        # Against medians cut to whole clocks, each up to a clock short.
        for width, median in zip(chart.bars, medians):
            self.assertAlmostEqual(width / longest, median / max(medians), delta=2.0 / max(medians))


class ChartReader(html.parser.HTMLParser):
    """The algorithms' chart of a page: its svg elements, each bar's width,
    and the names and figures beside them."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.svgs = 0
        self.bars = []
        self.names = []
        self.figures = []
        self._in = False
        self._text = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "section":
            self._in = a.get("id") == "algorithms"
        if not self._in:
            return
        if tag == "svg":
            self.svgs += 1
        if tag == "rect" and a.get("class") == "bar":
            self.bars.append(float(a["width"]))
        if tag == "text":
            self._text = a.get("class")
            (self.names if self._text == "name" else self.figures).append("")

    def handle_endtag(self, tag):
        if tag == "text":
            self._text = None
        if tag == "section":
            self._in = False

    def handle_data(self, data):
        if self._text == "name":
            self.names[-1] += data
        elif self._text == "figure":
            self.figures[-1] += data


if __name__ == "__main__":
    unittest.main()
