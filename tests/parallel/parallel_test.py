# SPDX-License-Identifier: Zlib
"""End-to-end tests of Quorvendalis-parallel and Quorvendalis-merge: every
merged run is compared with a serial run of the same list, the hit files
byte for byte and the console with its timing figures masked.

The executables are QUORVENDALIS_EXE and QUORVENDALIS_PARALLEL; the merge
step is Quorvendalis-merge beside the latter."""

import base64
import errno
import gzip
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

EXE = os.environ.get("QUORVENDALIS_EXE", "")
FRONT = os.environ.get("QUORVENDALIS_PARALLEL", "")
BIN = os.path.dirname(FRONT)
MERGE = os.path.join(BIN, "Quorvendalis-merge")
TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
HIT_FILES = ["Quorvendalis.hits.pattern%d.html" % n for n in (1, 2, 3, 4)]
IN_USE = b"Quorvendalis: Hit files in this directory are in use by another run.\n"

# Figures that depend on the clock, masked or dropped by the rules that the
# program's end-to-end tests read too.
TIMING = []
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "timing_mask.txt"), "rb") as f:
    for rule in f.read().splitlines():
        if rule and not rule.startswith(b"#"):
            kind, pattern, *replacement = rule.split(b"\t")
            TIMING.append((re.compile(pattern + (rb"\n" if kind == b"drop" else b""), re.M), b"".join(replacement)))


def masked(console):
    for pattern, replacement in TIMING:
        console = pattern.sub(replacement, console)
    return console


def lines_text(seed, count, planted=b"timeout"):
    r = random.Random(seed)
    out = []
    for i in range(count):
        words = [b"w%d" % r.randrange(50) for _ in range(r.randrange(1, 12))]
        if r.random() < 0.08:
            words.insert(r.randrange(len(words) + 1), planted)
        if r.random() < 0.02:
            words.append(b"<b>")
        out.append(b" ".join(words))
    return b"\n".join(out) + b"\n"


# Lines that read like the program's own; with the mask * each is a hit.
IMITATIONS = b"".join(line + b"\n" for line in [
    b"Processing ../data/a.txt ...",
    b"Doing DECODE from HDD to RAM ...",
    b"",
    b"Quorvendalis decoded buffer size: 12",
    b"Overall decode performance so far: 000,001KB/clock(EN) or 000,001KB/clock(DE)",
    b"Doing SEARCH for Pattern2 at once and flushing hit-sentences ...",
    b"000,000,002 a hit number of its own",
    b"000,000,009 ",
    b"Found 7 case-insensitive and unexact matches(hits), so far.",
    b"Quorvendalis: Can't open ../data/a.txt file.",
    b"",
    b"Total Rough Upload and Decode time: 3 clocks",
    b"Quorvendalis: Done successfully.",
    b"Input Pattern1(hit only 'Enter' to skip): ",
    b"                    Possible hit: ... your reason is so taken by It.",
    b"a carriage return\r",
    b"bytes \xff\xfe that are not UTF-8",
    "UTF-8 text: ελληνικά".encode(),
])


def gz(data):
    return gzip.compress(data, mtime=0)


def damaged_gzip(data):
    z = bytearray(gz(data))
    z[len(z) // 2] ^= 0x55
    return bytes(z)


class Run:
    """One case: the files, the list, the answers and the front end's options,
    run serially and through the front end in sibling directories, so that
    relative names reach the same files."""

    def __init__(self, test, files, listing, answers, options=(), sa=(), suffix="", where=None):
        self.test = test
        self.base = tempfile.mkdtemp(prefix="qp-test.", suffix=suffix, dir=where)
        test.addCleanup(shutil.rmtree, self.base, True)
        self.data = os.path.join(self.base, "data")
        os.mkdir(self.data)
        for name, content in files.items():
            with open(os.path.join(os.fsencode(self.data), os.fsencode(name)), "wb") as f:
                f.write(content)
        listing = listing.replace(b"@", os.fsencode(self.data))
        with open(os.path.join(self.base, "list"), "wb") as f:
            f.write(listing)
        self.answers = answers
        self.options = list(options)
        self.sa = list(sa)

    def dir(self, name):
        d = os.path.join(self.base, name)
        os.makedirs(d, exist_ok=True)
        return d

    def serial(self):
        return run(["Quorvendalis"] + self.sa + ["../list"], self.dir("serial"), self.answers, executable=EXE)

    def parallel(self, extra=()):
        return run([FRONT, "--exe", EXE] + self.options + list(extra) + self.sa + ["../list"],
                   self.dir("parallel"), self.answers)

    def hits(self, name):
        # A run that ends early may leave a hit file unmade, or find a
        # directory in its place.
        return [read_or(os.path.join(self.dir(name), f)) for f in HIT_FILES]

    def compare(self, merged, name="parallel"):
        serial = self.serial()
        t = self.test
        t.assertEqual(merged.returncode, serial.returncode, merged.stderr)
        t.assertEqual(masked(merged.stdout), masked(serial.stdout))
        t.assertEqual(merged.stderr, serial.stderr)
        for n, (a, b) in enumerate(zip(self.hits(name), self.hits("serial"))):
            t.assertEqual(a, b, HIT_FILES[n])
        return serial


def run(argv, cwd, answers, **kw):
    return subprocess.run(argv, cwd=cwd, input=answers, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, **kw)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def eight_files():
    return {"f%d.txt" % i: lines_text(i, 1500) for i in range(8)}


def listing(names):
    return b"".join(b"../data/" + os.fsencode(n) + b"\n" for n in names)


EIGHT = listing(["f%d.txt" % i for i in range(8)])
ONE_SET = b"*timeout*\n\n"
LONG_NAME = b"../data/" + b"./" * 1016 + b"f1.txt"
assert len(LONG_NAME) == 2046


class Requirements(unittest.TestCase):
    def test_tools(self):
        self.assertTrue(os.access(EXE, os.X_OK), "QUORVENDALIS_EXE names no executable: %r" % EXE)
        self.assertTrue(os.access(FRONT, os.X_OK), "QUORVENDALIS_PARALLEL names no executable: %r" % FRONT)

    def test_help_and_version_end_with_status_0(self):
        for program in (FRONT, MERGE):
            for option in ("--help", "--version"):
                with self.subTest(program=os.path.basename(program), option=option):
                    p = subprocess.run([program, option], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual((p.returncode, p.stderr), (0, b""))
                    self.assertIn(b"Quorvendalis-", p.stdout)
        p = subprocess.run([FRONT, "-j", "x", "list"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stdout), (2, b""))
        self.assertIn(b"usage:", p.stderr)


class SameAsSerial(unittest.TestCase):
    """Each row: the merged run equals the serial run."""

    def test_cases(self):
        files = eight_files()
        files["f8.txt.gz"] = gz(lines_text(8, 4000))
        files["two-members.gz"] = gz(lines_text(9, 300)) + gz(lines_text(10, 300))
        files["crlf.txt"] = lines_text(11, 500).replace(b"\n", b"\r\n")
        files["imitations.txt"] = IMITATIONS * 3
        files["quiet.txt"] = b"no match on this line\n" * 50
        files["empty.txt"] = b""
        files["bad.gz"] = damaged_gzip(lines_text(12, 3000))
        files["cut.gz"] = gz(lines_text(13, 3000))[:-2000]
        files["\udcff-latin1.txt"] = lines_text(14, 300)
        mixed = (b"../data/f0.txt\r\n\n../data/f1.txt\n" + b"x" * 2049 + b"\n@/f2.txt\n./../data/f3.txt\n"
                 + LONG_NAME + b"\n\r\n../data/f8.txt.gz\n../data/crlf.txt\n../data/f4.txt")
        every = b"*\n\n*w1 *\nw2\nw3\n\n*timeout*\ntimeout\n\n*W4*\n\n"
        rows = [
            ("one slot", EIGHT, ONE_SET, ["-j", "1", "--shards", "4"], []),
            ("two slots", EIGHT, ONE_SET, ["-j", "2", "--shards", "8"], []),
            ("more slots than files", listing(["f1.txt", "f2.txt", "f3.txt"]), ONE_SET,
             ["-j", "12", "--shards", "48"], []),
            ("default slots", EIGHT + b"../data/f8.txt.gz\n", b"*timeout*\ntimeout\nw1\n\n", [], []),
            ("empty list", b"", ONE_SET, ["-j", "2", "--shards", "8"], []),
            ("no name in the list", b"\n\r\n\n" + b"y" * 3000 + b"\n../data/f1.txt", ONE_SET,
             ["-j", "2", "--shards", "8"], []),
            ("empty, long, CRLF and unterminated lines", mixed, ONE_SET, ["-j", "3", "--shards", "12"], []),
            ("relative and absolute names", b"@/f0.txt\n../data/f1.txt\n@/../data/f2.txt\n../data/./f3.txt\n",
             ONE_SET, ["-j", "2", "--shards", "8"], []),
            ("missing file in the first shard", listing(["none.txt"] + ["f%d.txt" % i for i in range(8)]),
             ONE_SET, ["-j", "2", "--shards", "8"], []),
            ("missing file in a middle shard", listing(["f0.txt", "f1.txt", "f2.txt", "f3.txt", "none.txt",
                                                        "f4.txt", "f5.txt", "f6.txt", "f7.txt"]),
             ONE_SET, ["-j", "2", "--shards", "8"], []),
            ("missing file in the last shard", EIGHT + b"../data/none.txt\n", ONE_SET,
             ["-j", "2", "--shards", "8"], []),
            ("damaged gzip file", listing(["f0.txt", "f1.txt", "f2.txt", "bad.gz", "f3.txt", "f4.txt"]),
             ONE_SET, ["-j", "2", "--shards", "8"], []),
            ("cut-short gzip file", listing(["f0.txt", "f1.txt", "cut.gz", "f3.txt"]), ONE_SET,
             ["-j", "2", "--shards", "8"], []),
            ("files without hits between files with them",
             listing(["quiet.txt", "f0.txt", "quiet.txt", "empty.txt", "quiet.txt", "f1.txt", "quiet.txt"]),
             b"*timeout*\n\n*nothing*\n\n", ["-j", "2", "--shards", "3"], []),
            ("-SA1", EIGHT, b"*\nw7\nw8\n\n", ["-j", "3", "--shards", "12"], ["-SA1"]),
            ("-SA2", EIGHT, b"*\nw7\nw8\n\n", ["-j", "3", "--shards", "12"], ["-SA2"]),
            ("-SA3", EIGHT, b"*\nw7\nw8\n\n", ["-j", "3", "--shards", "12"], ["-SA3"]),
            ("-SA4", EIGHT, b"*\nw7\nw8\n\n", ["-j", "3", "--shards", "12"], ["-SA4"]),
            ("no pattern set in use", EIGHT, b"\n", ["-j", "3", "--shards", "12"], []),
            ("four sets, every question", EIGHT + listing(["two-members.gz", "crlf.txt"]),
             b"*\nw1\nw2\nw3\n*w2*\nw3\nw4\nw5\n*\nw5\n\n*w9 *\nw1\nw2\nw3\n", ["-j", "4", "--shards", "16"], []),
            ("four sets, answers ended early", EIGHT, b"*w1*\nw2\n\n*timeout", ["-j", "4", "--shards", "16"], []),
            ("answers with CRLF", EIGHT + listing(["crlf.txt"]), b"*timeout*?\r\n\r\n",
             ["-j", "2", "--shards", "8"], []),
            ("an over-long mask", EIGHT, b"*" * 257 + b"\n\n", ["-j", "2", "--shards", "8"], []),
            ("an over-long nested pattern", EIGHT, b"*\n" + b"w" * 300 + b"\n\n", ["-j", "2", "--shards", "8"], []),
            ("hit lines that imitate the program's own", listing(["imitations.txt", "f1.txt", "imitations.txt",
                                                                  "imitations.txt", "f2.txt", "imitations.txt"]),
             every, ["-j", "3", "--shards", "12"], []),
            # What a listed name means in the serial run, it means in a shard.
            ("standard input listed behind the answers", listing(["f0.txt", "f1.txt"]) + b"/dev/stdin\n"
             + listing(["f2.txt", "f3.txt"]), b"*timeout*\n\ntimeout typed after the answers\n" + IMITATIONS,
             ["-j", "3", "--shards", "3"], []),
            ("standard input listed twice", b"/dev/stdin\n" + EIGHT + b"/dev/stdin\n",
             b"*\n\n" + IMITATIONS, ["-j", "3", "--shards", "3"], []),
            ("one of the run's own hit files listed", listing(["f0.txt", "f1.txt"]) + b"Quorvendalis.hits.pattern1.html\n"
             + listing(["f2.txt"]) + b"./Quorvendalis.hits.pattern2.html\n", b"*timeout*\n\n*w1 *\n\n",
             ["-j", "3", "--shards", "3"], []),
            # A long list is measured on helper threads while set-up goes on,
            # before the hit files are made.
            ("a long list", listing(["f%d.txt" % (i % 8) for i in range(300)]), ONE_SET,
             ["-j", "3", "--shards", "6"], []),
            ("a long list with standard input and a missing file",
             listing(["f%d.txt" % (i % 8) for i in range(200)]) + b"/dev/stdin\n"
             + listing(["f%d.txt" % (i % 8) for i in range(100)]) + b"../data/none.txt\n" + EIGHT,
             b"*timeout*\n\n" + IMITATIONS, ["-j", "3", "--shards", "6"], []),
            ("a name that is not UTF-8", listing(["f0.txt", "\udcff-latin1.txt", "f1.txt"]), ONE_SET,
             ["-j", "2", "--shards", "3"], []),
        ]
        for name, lst, answers, options, sa in rows:
            with self.subTest(name):
                r = Run(self, files, lst, answers, options, sa)
                r.compare(r.parallel())

    def test_paths_with_line_feeds_and_odd_bytes(self):
        # The working directory and the data hold a line feed and a carriage
        # return; the executable's path a colon, blanks and a quote.
        files = eight_files()
        r = Run(self, files, EIGHT + b"@/f1.txt\n", b"*timeout*\n\n", ["-j", "3"], suffix="a\nb\rc")
        r.compare(r.parallel())
        odd = os.path.join(r.base, "bin: it's \"odd\"")
        os.mkdir(odd)
        os.symlink(EXE, os.path.join(odd, "Quorvendalis"))
        merged = run([FRONT, "--exe", os.path.join(odd, "Quorvendalis"), "-j", "3", "../list"],
                     r.dir("parallel"), r.answers)
        r.compare(merged)

    def test_a_hit_file_that_is_a_link_to_another(self):
        r = Run(self, eight_files(), EIGHT, ONE_SET, ["-j", "2"])
        for name in ("serial", "parallel"):
            os.symlink(HIT_FILES[0], os.path.join(r.dir(name), HIT_FILES[2]))
        merged = r.parallel()
        r.compare(merged)
        self.assertEqual(merged.returncode, 1)
        self.assertNotIn(IN_USE, merged.stdout)
        self.assertIn(b"Quorvendalis.hits.pattern3.html is the same file as Quorvendalis.hits.pattern1.html",
                      merged.stdout)

    def test_failures_end_with_a_message(self):
        r = Run(self, eight_files(), EIGHT, ONE_SET, ["-j", "2"])
        # A hit file that cannot be made, even by root: a directory there.
        for name in ("serial", "parallel"):
            os.mkdir(os.path.join(r.dir(name), HIT_FILES[1]))
        merged = r.parallel()
        r.compare(merged)
        self.assertIn(b"Quorvendalis: Can't open Quorvendalis.hits.pattern2.html file.\n", merged.stdout)
        missing = run([FRONT, "--exe", os.path.join(r.base, "no-such-program"), "../list"], r.dir("missing"), b"")
        self.assertEqual((missing.returncode, missing.stdout), (1, b""))
        self.assertRegex(missing.stderr, b"^" + re.escape(os.fsencode(FRONT)) + rb": --exe .*no-such-program: No such file")

    def test_messages_carry_the_name_the_front_end_was_called_by(self):
        # As the program's own messages carry the name it was called by.
        r = Run(self, {}, b"", b"")
        bin_dir = os.path.join(r.base, "bin")
        os.mkdir(bin_dir)
        for name in ("Quorvendalis-parallel", "Quorvendalis-merge", "qp"):
            os.symlink(FRONT, os.path.join(bin_dir, name))
        env = dict(os.environ, PATH=os.pathsep.join([bin_dir, os.environ["PATH"]]))
        rows = [("by its path", os.path.join(bin_dir, "Quorvendalis-parallel"), ["--exe", "none", "../list"]),
                ("by a relative path", "../bin/Quorvendalis-parallel", ["--exe", "none", "../list"]),
                ("on the PATH", "Quorvendalis-parallel", ["--exe", "none", "../list"]),
                ("under another name", "qp", ["--exe", "none", "../list"]),
                ("the merge step by a relative path", "../bin/Quorvendalis-merge", ["../none"])]
        for name, called, args in rows:
            with self.subTest(name):
                p = subprocess.run([called] + args, cwd=r.dir("parallel"), env=env, input=b"",
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(p.stderr.startswith(os.fsencode(called) + b": "), p.stderr)

    def test_json_lines_hold_every_hit_where_it_stands(self):
        files = {"imitations.txt": IMITATIONS, "f1.txt": lines_text(1, 800)}
        r = Run(self, files, listing(["imitations.txt", "f1.txt", "imitations.txt"]),
                b"*\n\n*timeout*\n\n", ["-j", "2", "--shards", "3"])
        # In one shard the run is this process's own; in three the merge's.
        got = {}
        for shards in ("1", "3"):
            merged = r.parallel(["--shards", shards, "--json", "../hits-%s.json" % shards])
            r.compare(merged)
            got[shards] = read(os.path.join(r.base, "hits-%s.json" % shards))
        self.assertEqual(got["3"], got["1"])
        records = [json.loads(line) for line in got["1"].decode().splitlines()]
        self.assertEqual([x["hit"] for x in records], list(range(1, len(records) + 1)))
        by_text = {x.get("text"): x for x in records}
        self.assertEqual(by_text["a carriage return\r"]["set"], 1)
        self.assertEqual(by_text["000,000,009 "]["file"], "../data/imitations.txt")
        self.assertIn("UTF-8 text: ελληνικά", by_text)
        binary = [x for x in records if "text_base64" in x]
        self.assertEqual([base64.b64decode(x["text_base64"]) for x in binary],
                         [b"bytes \xff\xfe that are not UTF-8"] * 2)
        self.assertEqual(len([x for x in records if x["set"] == 2]),
                         len([x for x in files["f1.txt"].split(b"\n") if b"timeout" in x and b"<" not in x]))
        # Each text stands in its file at its offset, on its line.
        for x in records:
            data = files[os.path.basename(x["file"])]
            text = x["text"].encode() if "text" in x else base64.b64decode(x["text_base64"])
            self.assertEqual(data[x["offset"]:x["offset"] + len(text) + 1], text + b"\n")
            self.assertEqual(data.count(b"\n", 0, x["offset"]) + 1, x["line"])
        # The hit file holds exactly the lines of set 1, in order.
        body = read(os.path.join(r.dir("serial"), HIT_FILES[0]))[407:-27]
        texts = [x["text"].encode() if "text" in x else base64.b64decode(x["text_base64"])
                 for x in records if x["set"] == 1]
        self.assertEqual(body, b"".join(t + b"\n" for t in texts))


class Steps(unittest.TestCase):
    """The plan, shard and merge steps run one by one, as a batch system
    would, give the serial run's result."""

    def test_plan_shards_then_merge(self):
        files = eight_files()
        files["imitations.txt"] = IMITATIONS
        r = Run(self, files, EIGHT + listing(["imitations.txt"]), b"*\nw1\n\n*timeout*\n\n")
        rundir = os.path.join(r.base, "rundir")
        plan = run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "5", "../list"], r.dir("parallel"), r.answers)
        self.assertEqual(plan.returncode, 0, plan.stderr)
        shards = read(os.path.join(rundir, "shards")).decode().split()
        self.assertGreater(len(shards), 2)
        for shard in reversed(shards):
            subprocess.run([FRONT, "--shard", os.path.join(rundir, shard)], check=False)
        merged = run([MERGE, "--json", "../hits.json", rundir], r.dir("parallel"), b"")
        serial = r.compare(merged)
        self.assertEqual(plan.stdout, serial.stdout[:len(plan.stdout)])
        r.parallel(["--json", "../want.json"])
        self.assertEqual(read(os.path.join(r.base, "hits.json")), read(os.path.join(r.base, "want.json")))

    def test_shard_count_follows_the_work(self):
        # Each row: the files' sizes on disk (sparse files), the job slots,
        # then the shards wanted and the most files in one of them. One
        # shard per slot, up to four where each is long; one shard for
        # little work; a large file alone between the small ones.
        mib = 1 << 20
        rows = [
            ("long shards, four per slot", [64 * mib] * 40, 4, 16, 3),
            ("short shards, one per slot", [2 * mib] * 40, 4, 4, 10),
            ("more slots than files", [2 * mib] * 3, 8, 3, 1),
            ("little work", [1024] * 40, 4, 1, 40),
            ("small files, each worth a shard", [300 * 1024] * 4, 4, 4, 1),
            ("equal files, not a multiple of the slots", [16 * mib] * 32, 15, 15, 3),
            ("long files, more than the slots: one a shard", [64 * mib] * 40, 15, 40, 1),
            ("one large file among small ones", [2 * mib] * 3 + [87 * mib] + [2 * mib] * 4, 3, 3, 4),
            ("one file a shard where the slots allow", [2 * mib] * 3 + [87 * mib] + [2 * mib] * 4, 15, 8, 1),
        ]
        for name, sizes, slots, count, most in rows:
            with self.subTest(name):
                base = tempfile.mkdtemp(prefix="qp-test.")
                self.addCleanup(shutil.rmtree, base, True)
                for i, size in enumerate(sizes):
                    with open(os.path.join(base, "f%d" % i), "wb") as f:
                        f.truncate(size)
                with open(os.path.join(base, "list"), "wb") as f:
                    f.write(b"".join(b"f%d\n" % i for i in range(len(sizes))))
                rundir = os.path.join(base, "rundir")
                plan = run([FRONT, "--exe", EXE, "--plan", rundir, "-j", str(slots), "list"], base, b"\n")
                self.assertEqual(plan.returncode, 0, plan.stderr)
                shards = read(os.path.join(rundir, "shards")).decode().split()
                files = [len(task_list(os.path.join(rundir, s, "task")).split()) for s in shards]
                self.assertEqual((len(shards), max(files), sum(files)), (count, most, len(sizes)))

    def test_gzip_files_weigh_their_text(self):
        # Eight files of 2 MiB of text each, the first four compressing to
        # almost nothing: by their text they are two shards of four files on
        # two slots, where their sizes on disk would have put the four small
        # ones and two large ones in one shard.
        mib = 1 << 20
        base = tempfile.mkdtemp(prefix="qp-test.")
        self.addCleanup(shutil.rmtree, base, True)
        r = random.Random(5)
        for i in range(8):
            text = (b"a line that compresses well\n" * (mib // 14))[:2 * mib] if i < 4 \
                else bytes(r.getrandbits(8) for _ in range(2 * mib))
            with open(os.path.join(base, "f%d.gz" % i), "wb") as f:
                f.write(gz(text))
        with open(os.path.join(base, "list"), "wb") as f:
            f.write(b"".join(b"f%d.gz\n" % i for i in range(8)))
        rundir = os.path.join(base, "rundir")
        plan = run([FRONT, "--exe", EXE, "--plan", rundir, "-j", "2", "list"], base, b"\n")
        self.assertEqual(plan.returncode, 0, plan.stderr)
        shards = read(os.path.join(rundir, "shards")).decode().split()
        files = [task_list(os.path.join(rundir, s, "task")).split() for s in shards]
        self.assertEqual([len(f) for f in files], [4, 4], files)

    def test_slurm_example_with_a_stand_in_for_sbatch(self):
        # slurm_test.py runs the example on a real Slurm where one starts;
        # this stand-in runs the array's tasks and the merge at once.
        files = eight_files()
        files["imitations.txt"] = IMITATIONS
        r = Run(self, files, listing(["imitations.txt"]) + EIGHT + b"../data/none.txt\n", b"*\n\n*timeout*\n\n")
        bin_dir = os.path.join(r.base, "bin")
        os.mkdir(bin_dir)
        # Runs every task of an array, then the dependent job, at once.
        with open(os.path.join(bin_dir, "sbatch"), "w") as f:
            f.write("""#!/bin/bash
array= out=/dev/null
while [ $# -gt 0 ]; do
  case $1 in
    --array=*) array=${1#--array=} ;;
    --output=*) out=${1#--output=} ;;
    --*) ;;
    *) break ;;
  esac
  shift
done
if [ -n "$array" ]; then
  for i in $(seq "${array%-*}" "${array#*-}"); do
    SLURM_JOB_ID=7 SLURM_ARRAY_TASK_ID=$i bash "$@" >>"${out//%[Aaj]/x}" 2>&1 || true
  done
  echo 7
else
  SLURM_JOB_ID=8 bash "$@" >>"${out//%[Aaj]/x}" 2>&1 || true
  echo 8
fi
""")
        os.chmod(os.path.join(bin_dir, "sbatch"), 0o755)
        env = dict(os.environ, PATH=os.pathsep.join([bin_dir, BIN, os.environ["PATH"]]))
        script = os.path.join(TOP, "contrib", "slurm", "quorvendalis.sbatch")
        d = r.dir("parallel")
        submit = subprocess.run([script, "--exe", EXE, "--shards", "3", "../list"], cwd=d, env=env,
                                input=r.answers, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(submit.returncode, 0, submit.stderr)
        serial = r.serial()
        self.assertEqual(serial.returncode, 1)
        self.assertEqual(read(os.path.join(d, "Quorvendalis.status")), b"1\n")
        self.assertEqual(masked(read(os.path.join(d, "Quorvendalis.console"))), masked(serial.stdout))
        self.assertEqual(r.hits("parallel"), r.hits("serial"))
        r.parallel(["--json", "../want.json"])
        self.assertEqual(read(os.path.join(d, "Quorvendalis.hits.jsonl")), read(os.path.join(r.base, "want.json")))

    def test_a_shard_that_did_not_run_fails_the_merge(self):
        r = Run(self, eight_files(), EIGHT, ONE_SET)
        rundir = os.path.join(r.base, "rundir")
        run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "4", "../list"], r.dir("parallel"), r.answers)
        shards = read(os.path.join(rundir, "shards")).decode().split()
        for shard in shards[:1] + shards[2:]:
            subprocess.run([FRONT, "--shard", os.path.join(rundir, shard)], check=True)
        merged = run([MERGE, rundir], r.dir("parallel"), b"")
        self.assertEqual(merged.returncode, 1)
        self.assertIn(b"shard 2 of %d (../data/" % len(shards), merged.stderr)
        self.assertNotIn(b"Done successfully", merged.stdout)


    def test_steps_of_another_version_are_refused(self):
        r = Run(self, eight_files(), EIGHT, ONE_SET)
        rundir = os.path.join(r.base, "rundir")
        run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "2", "../list"], r.dir("parallel"), r.answers)
        shards = [os.path.join(rundir, x) for x in read(os.path.join(rundir, "shards")).decode().split()]

        def next_version(path):
            data = bytearray(read(path))
            data[data.index(b"\n") + 1] += 1
            with open(path, "wb") as f:
                f.write(data)

        # A task of another version: the shard step says so and writes nothing.
        next_version(os.path.join(shards[0], "task"))
        p = subprocess.run([FRONT, "--shard", shards[0]], stderr=subprocess.PIPE)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn(b"another version of Quorvendalis-parallel", p.stderr)
        self.assertFalse(os.path.exists(os.path.join(shards[0], "result")))
        # A result of another version: the merge says so, naming the shard.
        subprocess.run([FRONT, "--shard", shards[1]], check=True)
        next_version(os.path.join(shards[1], "result"))
        shutil.copy(os.path.join(shards[1], "task"), os.path.join(shards[0], "task"))
        shutil.copy(os.path.join(shards[1], "result"), os.path.join(shards[0], "result"))
        merged = run([MERGE, rundir], r.dir("parallel"), b"")
        self.assertEqual(merged.returncode, 1)
        self.assertRegex(merged.stderr, b"^" + re.escape(os.fsencode(MERGE)) + rb": shard 1 of 2 \(.*\): .*another version")
        self.assertNotIn(b"Done successfully", merged.stdout)

    def test_damaged_or_foreign_results_are_refused(self):
        # Each row damages shard 2's result, or puts another's in its place;
        # the merge refuses it naming the shard, with status 1, after writing
        # at most the hits of what it had checked, and finishes no hit file.
        r = Run(self, eight_files(), EIGHT, ONE_SET)
        serial = r.serial()
        want_hits = read(os.path.join(r.dir("serial"), HIT_FILES[0]))

        def planned(name):
            rundir = os.path.join(r.base, name)
            plan = run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "3", "../list"], r.dir("parallel"),
                       r.answers)
            self.assertEqual(plan.returncode, 0, plan.stderr)
            shards = [os.path.join(rundir, x) for x in read(os.path.join(rundir, "shards")).decode().split()]
            self.assertEqual(len(shards), 3)
            for shard in shards:
                subprocess.run([FRONT, "--shard", shard], check=True)
            return rundir, [read(os.path.join(shard, "result")) for shard in shards]

        rundir, results = planned("rundir")
        _, others = planned("another-run")
        mine = results[1]
        self.assertLess(len(mine), 1 << 20)
        hits = hit_records(mine)
        self.assertGreater(len(hits), 2)
        (a, b), (_, c) = hits[0], hits[1]
        text = mine.index(b"timeout", hits[0][0])
        rows = [
            ("a changed byte inside a hit's text", flip(mine, text), b"damaged"),
            ("cut short", mine[:len(mine) // 2], b"did not complete: its result file ends early"),
            ("spliced with shard 3's", mine[:len(mine) // 2] + results[2][len(results[2]) // 2:], b"damaged"),
            ("two hit records moved", mine[:a] + mine[b:c] + mine[a:b] + mine[c:], b"damaged"),
            ("bytes after the end", mine + b"\n", b"after its end"),
            ("a hit before any set", sealed(mine[:RESULT_HEADER] + mine[a:b] + mine[RESULT_HEADER:]), b"damaged"),
            ("a huge length", sealed(mine[:a + 1] + struct.pack("=i", 0x7FFFFFFF) + mine[a + 5:]), b"damaged"),
            ("another run's result", others[1], b"another run"),
            ("another shard's result in its place", results[2], b"that of shard 3 of 3"),
        ]
        for name, damaged, why in rows:
            with self.subTest(name):
                with open(os.path.join(rundir, "shard.0002", "result"), "wb") as f:
                    f.write(damaged)
                d = r.dir("merge-" + name.replace(" ", "-").replace("'", ""))
                merged = run([MERGE, rundir], d, b"")
                self.assertEqual(merged.returncode, 1, merged.stderr)
                self.assertRegex(merged.stderr, b"^" + re.escape(os.fsencode(MERGE)) + rb": shard 2 of 3 \(\.\./data/f[0-9]\.txt\)[: ]")
                self.assertIn(why, merged.stderr)
                self.assertNotIn(b"Done successfully", merged.stdout)
                self.assertNotIn(b"Total Rough", merged.stdout)
                for hit_file in HIT_FILES:
                    self.assertFalse(read(os.path.join(d, hit_file)).endswith(b"</html>"), hit_file)
                # What was written comes from shard 1 and the checked part of
                # shard 2, in the serial run's order.
                got = read(os.path.join(d, HIT_FILES[0]))
                self.assertTrue(want_hits.startswith(got))
                self.assertEqual(masked(serial.stdout)[:len(masked(merged.stdout))], masked(merged.stdout))


class CallerSide(unittest.TestCase):
    """The rules of the caller's side: the lock on the hit files, standard
    output closed or gone, interrupts and dying shards."""

    def test_hit_files_locked_by_another_run(self):
        import fcntl
        r = Run(self, eight_files(), EIGHT, ONE_SET, ["-j", "2"])
        results = {}
        for name, start in [("serial", r.serial), ("parallel", r.parallel)]:
            held = []
            for hit_file in HIT_FILES:
                path = os.path.join(r.dir(name), hit_file)
                with open(path, "wb") as f:
                    f.write(b"another run's hits\n")
                held.append(open(path, "r+b"))
                fcntl.flock(held[-1], fcntl.LOCK_EX)
            results[name] = start()
            for f in held:
                f.close()
        merged, serial = results["parallel"], results["serial"]
        self.assertEqual(merged.returncode, 1)
        self.assertEqual((merged.stdout, merged.stderr), (serial.stdout, serial.stderr))
        self.assertTrue(merged.stdout.endswith(IN_USE))
        self.assertEqual(sorted(os.listdir(r.dir("parallel"))), sorted(os.listdir(r.dir("serial"))))
        self.assertEqual(r.hits("parallel"), [b"another run's hits\n"] * 4)

    def test_more_shards_than_the_descriptor_limit_holds_at_once(self):
        # Forty shards with two descriptors each want more than a limit of
        # 48 allows; later ones start as the merge closes earlier ones.
        import resource
        files = {"f%d.txt" % i: lines_text(100 + i, 300) for i in range(40)}
        r = Run(self, files, listing(sorted(files)), ONE_SET, ["--shards", "40"])

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))

        merged = run([FRONT, "--exe", EXE] + r.options + ["../list"], r.dir("parallel"), r.answers,
                     preexec_fn=low_limit)
        r.compare(merged)

    def test_standard_streams_closed_or_broken_as_in_the_serial_run(self):
        r = Run(self, eight_files(), EIGHT, b"*\n\n", ["-j", "2"])
        rows = [("standard output closed", "%s >&-", 1),
                ("standard output a pipe that closes early", "%s | head -c 100 >/dev/null", 1),
                ("standard input closed", "%s 0<&- >out", 0)]
        for name, shell, status in rows:
            with self.subTest(name):
                serial, merged = in_shell(r, name, shell, ["-j", "2"])
                self.assertEqual(merged, serial)
                self.assertEqual(merged[0], status)

    def test_interrupt_leaves_whole_lines_and_ends_by_the_signal(self):
        r = Run(self, eight_files(), EIGHT + b"../data/fifo\n../data/f1.txt\n", b"*\n\n", ["-j", "2"])
        fifo = os.path.join(r.data, "fifo")
        os.mkfifo(fifo)
        with open(os.path.join(r.base, "list-without-fifo"), "wb") as f:
            f.write(EIGHT)
        # Shards that the front end leaves behind come to this process, where
        # they stay to be seen until it waits for them.
        become_subreaper(self)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                d = r.dir("parallel-%d" % sig)
                p = start_in_background(self, d, "-j", "2", "--shards", "8", "--json", d + ".json")
                # The shard that lists the FIFO waits for a writer that never
                # comes; the shards before it are merged meanwhile.
                wait_for(lambda: any(opens(pid, fifo) for pid in children(p.pid)))
                wait_for(lambda: len(read_or(os.path.join(d, HIT_FILES[0]))) > 407)
                shards = children(p.pid)
                time.sleep(0.2)
                p.send_signal(sig)
                _, err = p.communicate(timeout=60)
                out = read(d + ".out")
                self.assertEqual(p.returncode, -sig, err)
                for name in HIT_FILES:
                    data = read(os.path.join(d, name))
                    self.assertTrue(data.endswith(b"\n"), name)
                    self.assertFalse(data.endswith(b"</html>"), name)
                # The shards merged before the signal, and nothing of a shard after them.
                body = read(os.path.join(d, HIT_FILES[0]))[407:]
                self.assertTrue(body and b"".join(files_lines(r, 8)).startswith(body))
                # The JSON lines are whole too, and as many as the hit lines.
                records = [json.loads(x) for x in read(d + ".json").decode().splitlines()]
                self.assertEqual(len(records), body.count(b"\n"))
                self.assertNotIn(b"Done successfully", out)
                # Every shard is gone as the front end ends, and a run started
                # at once in the same directory finds the hit files free.
                left = [pid for pid in shards if os.path.exists("/proc/%d" % pid)]
                reap(left)
                self.assertEqual(left, [])
                self.assertEqual(sorted(x for x in os.listdir(d) if x not in HIT_FILES), [])
                again = run([FRONT, "--exe", EXE, "-j", "2", "../list-without-fifo"], d, b"*\n\n")
                self.assertEqual(again.returncode, 0, again.stdout[-200:])

    def test_ignored_interrupts_stay_ignored_and_others_end_the_run_at_once(self):
        r = Run(self, eight_files(), EIGHT + b"../data/fifo\n", b"*\n\n", ["-j", "2"])
        fifo = os.path.join(r.data, "fifo")
        os.mkfifo(fifo)
        d = r.dir("ignored")
        # As nohup and trap '' leave them: SIGINT and SIGHUP ignored.
        with open(d + ".out", "wb") as console:
            p = subprocess.Popen(["bash", "-c", "trap '' INT HUP; exec \"$@\"", "bash", FRONT, "--exe", EXE, "-j",
                                  "2", "--shards", "4", "../list"], cwd=d, stdin=subprocess.PIPE, stdout=console,
                                 stderr=subprocess.PIPE)
        self.addCleanup(stop_if_running, p)
        p.stdin.write(b"*\n\n")
        p.stdin.close()
        p.stdin = None
        wait_for(lambda: any(opens(pid, fifo) for pid in children(p.pid)))
        for sig in (signal.SIGINT, signal.SIGHUP):
            p.send_signal(sig)
            for pid in children(p.pid):
                os.kill(pid, sig)
        time.sleep(0.5)
        self.assertIsNone(p.poll())
        # The FIFO's writer comes: the run completes.
        with open(fifo, "wb") as f:
            f.write(b"a timeout line from the FIFO\n")
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        self.assertIn(b"Done successfully", read(d + ".out"))
        # Console output blocked by a full pipe that nobody reads: SIGTERM
        # still ends the run, at once.
        files = {"many.txt": b"a hit line of its own\n" * 200000}
        r2 = Run(self, files, listing(["many.txt"] * 4) + b"../data/fifo\n", b"*\n\n", ["-j", "2"])
        os.mkfifo(os.path.join(r2.data, "fifo"))
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        q = subprocess.Popen([FRONT, "--exe", EXE, "-j", "2", "../list"], cwd=r2.dir("blocked"),
                             stdin=subprocess.PIPE, stdout=write_end, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(stop_if_running, q)
        q.stdin.write(b"*\n\n")
        q.stdin.close()
        q.stdin = None
        # The console pipe fills before any hit line reaches the hit file.
        wait_for(lambda: children(q.pid))
        time.sleep(1)
        self.assertIsNone(q.poll())
        for _ in range(2):
            q.send_signal(signal.SIGTERM)
        self.assertEqual(q.wait(timeout=5), -signal.SIGTERM)

    def test_hit_heavy_console_to_a_file_a_pipe_and_head_as_in_the_serial_run(self):
        # Every line a hit, many times the writer threads' rings over.
        files = {"h%d.txt" % i: lines_text(100 + i, 60000) for i in range(4)}
        r = Run(self, files, listing(["h%d.txt" % i for i in range(4)] * 2), b"*\n\n", ["-j", "3"])
        r.compare(r.parallel())
        rows = [("a regular file", "%s >out", 0), ("a pipe", "%s | cat >out", 0),
                ("a pipe that closes early", "%s | head -c 100 >out", 1)]
        for name, shell, status in rows:
            with self.subTest(name):
                serial, merged = in_shell(r, name, shell, ["-j", "3"])
                self.assertEqual(merged, serial)
                self.assertEqual(merged[0], status)

    def test_interrupt_in_a_hit_heavy_merge_leaves_whole_lines(self):
        files = {"f%d.txt" % i: lines_text(200 + i, 60000) for i in range(8)}
        r = Run(self, files, EIGHT + b"../data/fifo\n", b"*\n\n", ["-j", "3"])
        os.mkfifo(os.path.join(r.data, "fifo"))
        want = b"".join(files_lines(r, 8))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name):
                d = r.dir("heavy-%d" % sig)
                p = start_in_background(self, d, "-j", "3", "--shards", "9")
                # Well into the merge, with the hit file being written on.
                wait_for(lambda: len(read_or(os.path.join(d, HIT_FILES[0]))) > 3000000)
                p.send_signal(sig)
                _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, -sig, err)
                body = read(os.path.join(d, HIT_FILES[0]))[407:]
                self.assertTrue(body.endswith(b"\n"))
                self.assertTrue(want.startswith(body))

    def test_nothing_is_read_past_the_answers(self):
        r = Run(self, eight_files(), EIGHT, b"*timeout*\n\n\n")
        rest = b"a line typed ahead\nand another\n"
        got = {}
        for who, cmd in [("serial", ["exec", "-a", "Quorvendalis", EXE, "../list"]),
                         ("parallel", [FRONT, "--exe", EXE, "-j", "3", "../list"])]:
            d = r.dir(who)
            p = subprocess.run(["bash", "-c", "(%s) >out; cat >rest" % " ".join(map(quote, cmd))], cwd=d,
                               input=r.answers + rest, stderr=subprocess.PIPE)
            self.assertEqual(p.returncode, 0, p.stderr)
            got[who] = read(os.path.join(d, "rest"))
        self.assertEqual(got, {"serial": rest, "parallel": rest})

    def test_prompts_on_a_terminal_are_answered_once(self):
        import pty
        r = Run(self, eight_files(), EIGHT, b"*timeout*\nw1\n\n\n", ["-j", "2"])
        master, slave = pty.openpty()
        d = r.dir("parallel")
        p = subprocess.Popen([FRONT, "--exe", EXE, "-j", "2", "../list"], cwd=d, stdin=slave, stdout=slave,
                             stderr=slave, start_new_session=True)
        self.addCleanup(stop_if_running, p)
        os.close(slave)
        seen = bytearray()
        answers = [b"*timeout*", b"w1", b"", b""]

        def screen():
            try:
                seen.extend(os.read(master, 65536))
            except OSError:
                return False
            return True

        # Each answer is typed only once its prompt is on the screen.
        for count, answer in enumerate(answers, 1):
            wait_for(lambda: seen.count(b"(hit only 'Enter' to skip): ") >= count or not screen())
            os.write(master, answer + b"\n")
        while screen():
            pass
        os.close(master)
        self.assertEqual(p.wait(timeout=60), 0, seen)
        self.assertEqual(seen.count(b"Input Pattern1("), 1)
        self.assertEqual(seen.count(b"Quorvendalis: Done successfully."), 1)
        self.assertEqual(r.serial().returncode, 0)
        self.assertEqual(r.hits("parallel"), r.hits("serial"))

    def test_progress_line_on_a_terminal_only(self):
        import pty
        r = Run(self, eight_files(), EIGHT + b"../data/fifo\n", b"*timeout*\n\n", ["-j", "3"])
        fifo = os.path.join(r.data, "fifo")
        os.mkfifo(fifo)
        master, slave = pty.openpty()
        d = r.dir("parallel")
        with open(d + ".out", "wb") as out:
            p = subprocess.Popen([FRONT, "--exe", EXE, "-j", "3", "--shards", "3", "../list"], cwd=d,
                                 stdin=subprocess.PIPE, stdout=out, stderr=slave)
        self.addCleanup(stop_if_running, p)
        os.close(slave)
        p.stdin.write(r.answers)
        p.stdin.close()
        p.stdin = None
        # The merge waits for the shard that waits for the FIFO's writer.
        wait_for(lambda: any(opens(pid, fifo) for pid in children(p.pid)))
        time.sleep(0.5)
        with open(fifo, "wb"):
            pass
        seen = bytearray()
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            seen += data
        os.close(master)
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertRegex(bytes(seen), rb"\r[0-9]+ of 9 files, [0-9]+ of [0-9]+ MiB, [0-9]+ MiB/s")
        # It is cleared at the end; the console has none of it.
        self.assertTrue(seen.endswith(b"\r\x1b[K"), seen[-40:])
        self.assertNotIn(b"MiB/s", read(d + ".out"))

    def test_a_shard_killed_midway_fails_the_run(self):
        r = Run(self, eight_files(), EIGHT + b"../data/fifo\n../data/f1.txt\n", b"*\n\n", ["-j", "3"])
        fifo = os.path.join(r.data, "fifo")
        os.mkfifo(fifo)
        d = r.dir("parallel")
        p = start_in_background(self, d, "-j", "3", "--shards", "12")
        victim = []

        def fifo_shard_started():
            victim[:] = [pid for pid in children(p.pid) if opens(pid, fifo)]
            return bool(victim)

        wait_for(fifo_shard_started)
        time.sleep(0.3)
        os.kill(victim[0], signal.SIGKILL)
        _, err = p.communicate(timeout=60)
        out = read(d + ".out")
        self.assertEqual(p.returncode, 1)
        self.assertRegex(err, rb"Quorvendalis-parallel: shard [0-9]+ of [0-9]+ \(.*\) was ended by signal 9")
        self.assertNotIn(b"Done successfully", out)
        self.assertNotIn(b"Total Rough", out)
        for name in HIT_FILES:
            self.assertFalse(read(os.path.join(d, name)).endswith(b"</html>"))


class Limits(unittest.TestCase):
    """Each row: a limit under which the serial run completes, and under which
    the front end gives the serial run's result too: fewer shards at once
    where descriptors or processes run short, the search in its own process
    where not even one shard can start, and result files in memory where the
    temporary directory has no room for them."""

    def test_cases(self):
        files = eight_files()
        files["imitations.txt"] = IMITATIONS
        lst = EIGHT + listing(["imitations.txt", "f1.txt"]) + EIGHT
        # Files small on disk whose hits are not: the temporary directory has
        # room for each shard's file when it starts, and fills while they write.
        text = b"".join(b"line %07d waits for a timeout of its own\n" % i for i in range(30000))
        heavy = {"h%d.gz" % i: gzip.compress(text, 6) for i in range(6)}
        # Plain files large enough that a scan beside the decoding would
        # start threads of its own, which a limit of one process refuses.
        large = {"l%d.txt" % i: text for i in range(2)}
        shards = ["-j", "4", "--shards", "8"]
        rows = [
            ("9 open descriptors", "nofile", "9", shards, None),
            ("12 open descriptors", "nofile", "12", shards, None),
            ("12 processes for an unprivileged user", "nproc", "12", ["-j", "16", "--shards", "16"], None),
            ("1 process for an unprivileged user", "nproc", "1", shards, None),
            ("1 process for an unprivileged user, files scanned on threads", "nproc", "1", shards, large),
            ("a full TMPDIR", "tmpfs", "full", shards, None),
            ("a TMPDIR smaller than the results", "tmpfs", "256k", shards, None),
            ("a TMPDIR that fills while shards write", "tmpfs", "3m", ["-j", "3", "--shards", "6"], heavy),
            ("a TMPDIR that does not exist", "tmpdir", "/nonexistent/tmp", shards, None),
        ]
        for name, kind, value, options, corpus in rows:
            with self.subTest(name):
                if kind == "nproc" and os.geteuid() != 0:
                    self.skipTest("a user's process limit needs root to switch to another user")
                where = "/tmp" if kind == "nproc" else None
                r = Run(self, corpus or files, listing(sorted(corpus)) if corpus else lst,
                        b"*\n\n*timeout*\n\n", options, where=where)
                wrapper, env = self.limit(r, kind, value)
                got = {}
                for who in ("serial", "parallel"):
                    exe, front = os.path.join(r.bin, "Quorvendalis"), os.path.join(r.bin, "Quorvendalis-parallel")
                    argv = [exe] if who == "serial" else [front, "--exe", exe] + options
                    p = run(wrapper + argv + ["../list"], r.dir(who), r.answers, env=env)
                    got[who] = (p.returncode, masked(p.stdout), p.stderr, r.hits(who))
                self.assertEqual(got["parallel"], got["serial"])
                self.assertIn(b"Done successfully", got["serial"][1])

    def limit(self, r, kind, value):
        """The words that run a program under the row's limit, and its
        environment; the executables are copied to r.bin, where the user of
        the run reaches them."""
        r.bin = os.path.join(r.base, "bin")
        os.mkdir(r.bin)
        for path in (EXE, FRONT):
            shutil.copy(path, r.bin)
            os.chmod(os.path.join(r.bin, os.path.basename(path)), 0o755)
        env = dict(os.environ)
        if kind == "nofile":
            return ["prlimit", "--nofile=" + value], env
        if kind == "tmpdir":
            env["TMPDIR"] = value
            return [], env
        if kind == "nproc":
            # The limit counts every process of the user, threads too: one of
            # our own that runs nothing else. A sanitizer's leak check starts
            # a process of its own at the end.
            uid = unused_uid()
            r.dir("serial")
            r.dir("parallel")
            for d, _, names in os.walk(r.base):
                for x in [d] + [os.path.join(d, n) for n in names]:
                    os.chown(x, uid, uid)
            os.chmod(r.base, 0o755)
            env = untraced_leak_check()
            return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
                    "prlimit", "--nproc=" + value], env
        # A tmpfs of the run's own, in a mount namespace that ends with it.
        mnt = os.path.join(r.base, "tmp")
        os.mkdir(mnt)
        size = "64k" if value == "full" else value
        probe = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=%s tmpfs "$0"' % size, mnt],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if probe.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % probe.stdout.decode(errors="replace").strip())
        fill = 'dd if=/dev/zero of="$0/fill" bs=4k 2>/dev/null; ' if value == "full" else ""
        env["TMPDIR"] = mnt
        return ["unshare", "-m", "sh", "-c",
                'mount -t tmpfs -o size=%s tmpfs "$0" || exit 99; %sexec "$@"' % (size, fill), mnt], env


with open(os.path.join(TOP, "tests", "golden", "pattern_note.txt"), "rb") as f:
    PATTERN_NOTE = f.read()
PROMPT = re.compile(rb"(- )?Input Pattern\d(_NestedPattern\d)?\(hit only 'Enter' to skip\): ")


def without_entry(console):
    """The serial run's console without its pattern note and prompts: what
    the front end shows when -e gives the answers."""
    # The help text before it holds the note too; the one before the
    # prompts is the last.
    before, note, after = console.rpartition(PATTERN_NOTE + b"\n")
    assert note
    return before + PROMPT.sub(b"", after)


def answers_of(args):
    """The answers to pattern entry that -e and --and stand for."""
    sets = []
    for i in range(0, len(args), 2):
        if args[i] in ("-e", "--mask"):
            sets.append([args[i + 1]])
        else:
            sets[-1].append(args[i + 1])
    out = b""
    for s in sets:
        out += b"".join(os.fsencode(p) + b"\n" for p in s)
        if len(s) < 4:
            out += b"\n"
    if len(sets) < 4:
        out += b"\n"
    return out


def report_figures(console):
    """The final report's figures, by the words before them."""
    figures = {}
    for key, pattern in [("decode_clocks", rb"Total Rough Upload and Decode time: ([\d,-]+) clocks"),
                         ("search_clocks", rb"Total Rough Search time: ([\d,-]+) clocks"),
                         ("seconds", rb"Total time: ([\d-]+) seconds"),
                         ("lines", rb"Total Lines encountered: ([\d,]+) "),
                         ("search_calls", rb"Total Search\(non-mask\) function invocations: ([\d,]+) "),
                         ("mask_calls", rb"Total Search\(MASK i.e. wildcard\) function invocations: ([\d,]+) "),
                         ("karp_rabin_hits", rb"Total Karp_Rabin\(whole chunks, not lines\) hits: ([\d,]+) "),
                         ("karp_rabin_clocks", rb"Total Karp_Rabin\(whole chunks, not lines\) time: ([\d,-]+) clocks"),
                         ("horspool_hits", rb"Total Boyer-Moore-Horspool\(whole chunks, not lines\) hits: ([\d,]+) "),
                         ("horspool_clocks", rb"Total Boyer-Moore-Horspool\(whole chunks, not lines\) time: ([\d,-]+) clocks"),
                         ("files_left_out", rb"Total files left out\(not opened or not decoded\): ([\d,]+) ")]:
        m = re.search(rb"^" + pattern + rb"$", console, re.M)
        if m:
            figures[key] = int(m.group(1).replace(b",", b""))
    return figures


class Usage(unittest.TestCase):
    """Each wrong command line: status 2, a message naming the wrong
    argument, and no file made or changed where it ran."""

    def test_wrong_arguments(self):
        long_mask = "m" * 257
        five = sum((["-e", "*w%d*" % i] for i in range(5)), [])
        rows = [
            ("an unknown option", [FRONT, "--bogus", "list"], b"--bogus"),
            ("an unknown short option", [FRONT, "-x", "list"], b"-x"),
            ("-j without a number", [FRONT, "list", "-j"], None),
            ("-j at the end", [FRONT, "-j"], b"-j"),
            ("-j 0", [FRONT, "-j", "0", "list"], b"-j 0"),
            ("-j x", [FRONT, "-j", "x", "list"], b"-j x"),
            ("-j then --", [FRONT, "-j", "--", "list"], b"-j --"),
            ("--shards -1", [FRONT, "--shards", "-1", "list"], b"--shards -1"),
            ("--jobs=5000", [FRONT, "--jobs=5000", "list"], b"--jobs 5000"),
            ("--and before -e", [FRONT, "--and", "w1", "-e", "*", "list"], b"--and w1"),
            ("a fifth -e", [FRONT] + five + ["list"], b"-e *w4*"),
            ("a fourth --and", [FRONT, "-e", "*", "--and", "a", "--and", "b", "--and", "c", "--and", "d", "list"],
             b"--and d"),
            ("a mask of 257 bytes", [FRONT, "-e", long_mask, "list"], b"-e " + long_mask.encode()),
            ("a nested pattern of 257 bytes", [FRONT, "-e", "*", "--and", long_mask, "list"], b"--and " + long_mask.encode()),
            ("an empty mask", [FRONT, "-e", "", "list"], b"-e : the mask is empty"),
            ("a mask with a line feed", [FRONT, "--mask", "a\nb", "list"], b"--mask a\nb"),
            ("no list", [FRONT, "-e", "*"], b"no file list"),
            ("two lists", [FRONT, "list", "other"], b"other"),
            ("a second search option", [FRONT, "-SA1", "-SA2", "list"], b"-SA2"),
            ("--shard with more", [FRONT, "--shard", "dir", "list"], b"--shard dir"),
            ("--json with --plan", [FRONT, "--plan", "rundir", "--json", "x.json", "list"], b"--json"),
            ("--html with --plan", [FRONT, "--plan", "rundir", "--html", "x.html", "list"], b"--html"),
            ("the merge step: --html without a file", [MERGE, "--html"], b"--html"),
            ("the merge step: an unknown option", [MERGE, "--hits-json", "x", "rundir"], b"--hits-json"),
            ("the merge step: --json without a file", [MERGE, "--json"], b"--json"),
            ("the merge step: no run directory", [MERGE, "--report-json", "r.json"], b"no run directory"),
            ("the merge step: two run directories", [MERGE, "a", "b"], b"b: one run directory"),
            ("--algorithms with a name in other letters", [FRONT, "--algorithms", "horspool", "list"],
             b"horspool is no algorithm"),
            ("--algorithms 5", [FRONT, "--algorithms", "0,5", "list"], b"5 is no algorithm"),
            ("--algorithms with a name twice", [FRONT, "--algorithms", "Horspool,1,0", "list"],
             b"0 lists Horspool a second time"),
            ("--algorithms empty", [FRONT, "--algorithms", "", "list"], b"an empty name"),
            ("--algorithms with an empty name", [FRONT, "--algorithms=Horspool,", "list"], b"an empty name"),
            ("--algorithms with all among others", [FRONT, "--algorithms", "all,1", "list"], b"all stands alone"),
            ("--algorithms twice", [FRONT, "--algorithms", "1", "--algorithms", "2", "list"],
             b"--algorithms 2: a second list"),
            ("--algorithms without a list", [FRONT, "list", "--algorithms"], None),
            ("--algorithms with -SA2", [FRONT, "--algorithms", "all", "-SA2", "list"], b"-SA2"),
            ("--rounds 0", [FRONT, "--algorithms", "all", "--rounds", "0", "list"], b"--rounds 0"),
            ("--rounds 1001", [FRONT, "--algorithms", "all", "--rounds", "1001", "list"], b"--rounds 1001"),
            ("--rounds x", [FRONT, "--algorithms", "all", "--rounds", "x", "list"], b"--rounds x"),
            ("--rounds without --algorithms", [FRONT, "--rounds", "3", "list"], b"--rounds: needs --algorithms"),
        ]
        d = tempfile.mkdtemp(prefix="qp-usage.")
        self.addCleanup(shutil.rmtree, d, True)
        with open(os.path.join(d, "list"), "wb") as f:
            f.write(b"list\n")
        with open(os.path.join(d, HIT_FILES[0]), "wb") as f:
            f.write(b"a hit file of an earlier run\n")
        before = {n: read(os.path.join(d, n)) for n in os.listdir(d)}
        for name, argv, named in rows:
            with self.subTest(name):
                p = subprocess.run(argv, cwd=d, input=b"*\n\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=60)
                self.assertEqual((p.returncode, p.stdout), (2, b""), p.stderr)
                self.assertTrue(p.stderr.startswith(os.fsencode(argv[0]) + b": "), p.stderr)
                if named is not None:
                    self.assertIn(named, p.stderr.split(b"\nusage:")[0])
                self.assertIn(b"usage:", p.stderr)
                self.assertEqual({n: read(os.path.join(d, n)) for n in os.listdir(d)}, before)

    def test_options_end_at_two_dashes_and_the_first_list(self):
        # After "--" a list may be named as an option is; and a list named
        # "-j" alone is no list with -j's number missing.
        r = Run(self, {}, b"", ONE_SET)
        with open(os.path.join(r.dir("parallel"), "-j"), "wb") as f:
            f.write(listing(["f0.txt"]))
        files = eight_files()
        for name, content in files.items():
            with open(os.path.join(r.data, name), "wb") as f:
                f.write(content)
        p = run([FRONT, "--exe", EXE, "-e", "*timeout*", "--", "-j"], r.dir("parallel"), b"")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"Processing ../data/f0.txt ...", p.stdout)
        p = run([FRONT, "--exe", EXE, "-j"], r.dir("other"), b"")
        self.assertEqual(p.returncode, 2)
        self.assertEqual(os.listdir(r.dir("other")), [])

    def test_help_and_version_of_each_command(self):
        for program, name in ((FRONT, b"Quorvendalis-parallel"), (MERGE, b"Quorvendalis-merge")):
            help_text = subprocess.run([program, "--help"], stdout=subprocess.PIPE, check=True).stdout
            self.assertTrue(help_text.startswith(b"usage: " + name + b" "), help_text)
            version = subprocess.run([program, "--version"], stdout=subprocess.PIPE, check=True).stdout
            self.assertRegex(version, b"^" + name + rb" \S+ \(shard result format \d+\)\n$")
        merge_help = subprocess.run([MERGE, "--help"], stdout=subprocess.PIPE, check=True).stdout
        self.assertIn(b"--report-json", merge_help)
        self.assertNotIn(b"--shards", merge_help)


class PatternsOnTheCommandLine(unittest.TestCase):
    """With -e and --and the run is the serial run given those answers, less
    its pattern note and prompts, and reads nothing from standard input."""

    def test_cases(self):
        files = eight_files()
        files["imitations.txt"] = IMITATIONS * 2
        files["crlf.txt"] = lines_text(11, 400).replace(b"\n", b"\r\n")
        full = "?" * 256
        rows = [
            ("one set", ["-e", "*timeout*"], ["-j", "3", "--shards", "5"]),
            ("one set in this process", ["-e", "*timeout*"], ["--shards", "1"]),
            ("nested patterns", ["-e", "*", "--and", "w1", "--and", "w2", "--and", "w3"], ["--shards", "4"]),
            ("four sets", ["-e", "*timeout*", "--and", "w7", "--mask", "*w1?*", "-e", "*<b>*", "-e", "*?\r",
                           "--and", "\r"], ["--shards", "3"]),
            ("four full sets",
             sum((["-e", "*" + "?" * 255] + ["--and", "w"] * 3 for _ in range(4)), []), ["--shards", "2"]),
            ("masks of 256 bytes", ["-e", full, "--and", "w" * 256], ["--shards", "2"]),
            ("bytes that are not UTF-8", ["-e", "*\udcff*"], ["--shards", "2"]),
            ("after the search option", ["-SA3", "-e", "*timeout*", "--and", "w4"], ["--shards", "3"]),
        ]
        lst = EIGHT + listing(["imitations.txt", "crlf.txt", "missing.txt", "f1.txt"])
        for name, patterns, options in rows:
            with self.subTest(name):
                sa = [a for a in patterns if a.startswith("-SA")]
                patterns = [a for a in patterns if not a.startswith("-SA")]
                r = Run(self, files, lst, answers_of(patterns), options, sa)
                serial = r.serial()
                # Answers on standard input would give other sets.
                merged = run([FRONT, "--exe", EXE] + options + sa + patterns + ["../list"], r.dir("parallel"),
                             b"*\n\n")
                self.assertEqual(merged.returncode, serial.returncode, merged.stderr)
                self.assertEqual(masked(merged.stdout), masked(without_entry(serial.stdout)))
                self.assertEqual(merged.stderr, serial.stderr)
                for n, (a, b) in enumerate(zip(r.hits("parallel"), r.hits("serial"))):
                    self.assertEqual(a, b, HIT_FILES[n])

    def test_standard_input_is_left_unread(self):
        # A listed /dev/stdin gets all of standard input: no answer was
        # taken from it.
        files = {"f0.txt": lines_text(0, 300)}
        r = Run(self, files, listing(["f0.txt"]) + b"/dev/stdin\n", b"", ["--shards", "1"])
        text = lines_text(5, 200)
        merged = run([FRONT, "--exe", EXE, "-e", "*timeout*", "../list"], r.dir("parallel"), text)
        serial = run(["Quorvendalis", "../list"], r.dir("serial"), answers_of(["-e", "*timeout*"]) + text,
                     executable=EXE)
        self.assertEqual(merged.returncode, 0, merged.stderr)
        self.assertEqual(masked(merged.stdout), masked(without_entry(serial.stdout)))

    def test_planned_run(self):
        files = eight_files()
        patterns = ["-e", "*timeout*", "--and", "w3", "-e", "*w1 *"]
        r = Run(self, files, EIGHT, answers_of(patterns))
        rundir = os.path.join(r.base, "rundir")
        plan = run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "4", "--keep-going"] + patterns + ["../list"],
                   r.dir("parallel"), b"")
        self.assertEqual(plan.returncode, 0, plan.stderr)
        self.assertNotIn(b"Input Pattern", plan.stdout)
        for shard in read(os.path.join(rundir, "shards")).decode().split():
            subprocess.run([FRONT, "--shard", os.path.join(rundir, shard)], check=True)
        merged = run([MERGE, "--report-json", "../report.json", rundir], r.dir("parallel"), b"")
        serial = r.serial()
        self.assertEqual(merged.returncode, 0, merged.stderr)
        # The keep-going run says how many files it left out: none.
        self.assertEqual(masked(merged.stdout).replace(
            b"Total files left out(not opened or not decoded): 0 \n", b""), masked(without_entry(serial.stdout)))
        self.assertEqual(r.hits("parallel"), r.hits("serial"))
        report = json.loads(read(os.path.join(r.base, "report.json")))
        self.assertEqual([s["mask"] for s in report["sets"]], ["*timeout*", "*w1 *"])
        self.assertEqual(report["totals"]["files_left_out"], 0)


class KeepGoing(unittest.TestCase):
    """--keep-going: a file that does not open or decode is named on standard
    error and left out; the rest is the serial run of the list without it."""

    def test_cases(self):
        files = eight_files()
        files["bad.gz"] = damaged_gzip(lines_text(12, 3000))
        files["cut.gz"] = gz(lines_text(13, 3000))[:-2000]
        files["f8.txt.gz"] = gz(lines_text(8, 2000))
        os_dir = "a-directory"
        good = EIGHT + listing(["f8.txt.gz"])
        rows = [
            ("a missing file first", listing(["missing.txt"]) + good, ["--shards", "3"], 1),
            ("bad files between good ones",
             listing(["f0.txt", "bad.gz", "f1.txt", "cut.gz", "missing.txt", "f2.txt"]) + good,
             ["-j", "3", "--shards", "6"], 3),
            ("in this process", listing(["f0.txt", "cut.gz", "f1.txt"]), ["--shards", "1"], 1),
            ("a directory and a bad file last", listing([os_dir, "f0.txt", "f8.txt.gz", "bad.gz"]),
             ["--shards", "2"], 2),
            ("nothing left out", good, ["--shards", "4"], 0),
        ]
        for name, lst, options, left_out in rows:
            with self.subTest(name):
                r = Run(self, files, lst, b"*timeout*\nw1\n\n*w2*\n\n", options + ["--keep-going"])
                os.mkdir(os.path.join(r.data, os_dir))
                kept = b"".join(l + b"\n" for l in lst.split(b"\n")[:-1]
                                if os.path.isfile(os.path.join(r.dir("serial"), os.fsdecode(l)))
                                and not l.endswith((b"bad.gz", b"cut.gz")))
                with open(os.path.join(r.base, "kept"), "wb") as f:
                    f.write(kept)
                serial = run(["Quorvendalis", "../kept"], r.dir("serial"), r.answers, executable=EXE)
                merged = r.parallel()
                self.assertEqual(merged.returncode, 2 if left_out else 0, merged.stderr)
                self.assertEqual(r.hits("parallel"), r.hits("serial"))
                hit_lines = lambda out: [l for l in out.split(b"\n") if re.match(rb"\d\d\d,\d\d\d,\d\d\d ", l)]
                self.assertEqual(hit_lines(merged.stdout), hit_lines(serial.stdout))
                self.assertEqual(report_figures(merged.stdout).get("files_left_out"), left_out)
                want_last = b"Quorvendalis: Done, with files left out.\n" if left_out else \
                    b"Quorvendalis: Done successfully.\n"
                self.assertTrue(merged.stdout.endswith(want_last), merged.stdout[-200:])
                # Each file left out is named, with the reason, once.
                messages = merged.stderr.decode(errors="replace").splitlines()
                self.assertEqual(len(messages), left_out, messages)
                for line in messages:
                    self.assertRegex(line, r"^Quorvendalis: (Can't open \.\./data/\S+ file\.|\.\./data/\S+: .+)$")
                # The report's figures are those of the files searched.
                for key in ("lines", "search_calls", "mask_calls", "karp_rabin_hits", "horspool_hits"):
                    self.assertEqual(report_figures(merged.stdout)[key], report_figures(serial.stdout)[key], key)

    def test_without_the_option_a_bad_file_ends_the_run(self):
        files = {"f0.txt": lines_text(0, 300), "cut.gz": gz(lines_text(13, 3000))[:-2000]}
        r = Run(self, files, listing(["f0.txt", "cut.gz", "f0.txt"]), ONE_SET, ["--shards", "3"])
        merged = r.parallel()
        r.compare(merged)
        self.assertEqual(merged.returncode, 1)


class ReportJson(unittest.TestCase):
    """--report-json: the final report's figures as one JSON document, the
    same figures as the console's."""

    def check_report(self, report, console, sets, names):
        self.assertEqual(sorted(report), ["files", "sets", "totals", "version"])
        self.assertEqual(len(report["sets"]), sets)
        self.assertEqual([f.get("file", None) or base64.b64decode(f["file_base64"]) for f in report["files"]],
                         names)
        found = [int(m.replace(b",", b"")) for m in
                 re.findall(rb"^Found ([\d,]+) case-\w+ and unexact", console, re.M)]
        for n, s in enumerate(report["sets"]):
            self.assertEqual(sum(f["hits"][n] for f in report["files"]), s["hits"])
        # Each set's last "Found" line is its total.
        self.assertEqual(sorted(s["hits"] for s in report["sets"]), sorted(found[-sets:]) if found else [])
        totals = report["totals"]
        for key, value in report_figures(console).items():
            self.assertEqual(totals[key], value, key)
        self.assertEqual(totals["text_bytes"], sum(f["text_bytes"] for f in report["files"]))
        self.assertEqual(totals["files"], len(report["files"]))

    def test_local_runs_and_the_merge_step(self):
        files = eight_files()
        files["\udcff-latin1.txt"] = lines_text(14, 300)
        files["quote\"back\\slash\ttab.txt"] = IMITATIONS
        files["f8.txt.gz"] = gz(lines_text(8, 2000))
        names = ["f0.txt", "\udcff-latin1.txt", "quote\"back\\slash\ttab.txt", "f8.txt.gz", "f1.txt", "f0.txt"]
        lst = listing(names)
        want_names = ["../data/" + n if "\udcff" not in n else os.fsencode("../data/" + n) for n in names]
        answers = b"*timeout*\nw1\n\n*\"\\*\n\n*\xff*\n\n"
        reports = []
        for options in (["--shards", "1"], ["-j", "3", "--shards", "4"]):
            with self.subTest(options=options):
                r = Run(self, files, lst, answers, options)
                merged = r.parallel(["--report-json", "../report.json"])
                r.compare(merged)
                report = json.loads(read(os.path.join(r.base, "report.json")))
                self.check_report(report, merged.stdout, 3, want_names)
                self.assertEqual(report["sets"][0], {"set": 1, "mask": "*timeout*", "nested": ["w1"],
                                                     "hits": report["sets"][0]["hits"]})
                self.assertEqual(report["sets"][1]["mask"], "*\"\\*")
                self.assertEqual(base64.b64decode(report["sets"][2]["mask_base64"]), b"*\xff*")
                self.assertNotIn("files_left_out", report["totals"])
                reports.append(report)
        # One shard or four: the same figures but the clocks.
        def unclocked(x):
            if isinstance(x, dict):
                return {k: unclocked(v) for k, v in x.items() if "clock" not in k and k != "seconds"}
            if isinstance(x, list):
                return [unclocked(v) for v in x]
            return x
        self.assertEqual(unclocked(reports[0]), unclocked(reports[1]))

        r = Run(self, files, lst, answers)
        rundir = os.path.join(r.base, "rundir")
        plan = run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "3", "../list"], r.dir("parallel"), answers)
        self.assertEqual(plan.returncode, 0, plan.stderr)
        for shard in read(os.path.join(rundir, "shards")).decode().split():
            subprocess.run([FRONT, "--shard", os.path.join(rundir, shard)], check=True)
        merged = run([MERGE, "--json", "../hits.json", "--report-json", "../report.json", rundir],
                     r.dir("parallel"), b"")
        r.compare(merged)
        report = json.loads(read(os.path.join(r.base, "report.json")))
        self.check_report(report, merged.stdout, 3, want_names)
        self.assertEqual(unclocked(report), unclocked(reports[0]))
        hits = [json.loads(l) for l in read(os.path.join(r.base, "hits.json")).splitlines()]
        self.assertEqual(len(hits), sum(s["hits"] for s in report["sets"]))

    def test_no_sets_and_a_file_that_cannot_be_written(self):
        r = Run(self, {"f0.txt": lines_text(0, 100)}, listing(["f0.txt"]), b"\n", ["--shards", "1"])
        merged = r.parallel(["--report-json", "../report.json"])
        r.compare(merged)
        report = json.loads(read(os.path.join(r.base, "report.json")))
        self.assertEqual(report["sets"], [])
        self.assertEqual(report["files"][0]["hits"], [])
        # A report that cannot be made fails before anything is searched.
        p = run([FRONT, "--exe", EXE, "--report-json", "../no/such/dir/r.json", "-e", "*", "../list"],
                r.dir("unwritable"), b"")
        self.assertEqual((p.returncode, p.stdout), (1, b""))
        self.assertIn(b"../no/such/dir/r.json", p.stderr)
        self.assertEqual(os.listdir(r.dir("unwritable")), [])

ALGORITHM_NAMES = ["Horspool", "Brute_Force", "Quick_Boyer_Moore", "SMITH_Boyer_Moore", "Karp_Rabin"]
TABLE_HEAD = b"\nSearch clocks of each algorithm over "


def algorithm_table(console):
    """The console before the algorithms' table, and the table's rows as
    {name: (median, least, most, calls, lines, rate, ratio)} in their order."""
    head, sep, table = console.rpartition(TABLE_HEAD)
    if not sep:
        return console, None
    lines = table.decode().splitlines()
    rows = {}
    for line in lines[2:]:
        name, *fields = line.split()
        rows[name] = tuple(fields)
    return head, (lines[0], lines[1].split(), rows)


def figure(text):
    return int(text.replace(",", ""))


class Algorithms(unittest.TestCase):
    """--algorithms and --rounds: the console is the serial run's with the
    first algorithm's -SAn, then the algorithms' table; the hit files and
    status are the serial run's."""

    def check_run(self, r, merged, names, rounds):
        serial = r.serial()
        head, table = algorithm_table(merged.stdout)
        self.assertEqual(merged.returncode, serial.returncode, merged.stderr)
        self.assertEqual(merged.stderr, serial.stderr)
        self.assertEqual(masked(head), masked(serial.stdout))
        for n, (a, b) in enumerate(zip(r.hits("parallel"), r.hits("serial"))):
            self.assertEqual(a, b, HIT_FILES[n])
        self.assertIsNotNone(table, merged.stdout[-2000:])
        title, columns, rows = table
        self.assertEqual(title, "%d round%s:" % (rounds, "" if rounds == 1 else "s"))
        self.assertEqual(columns, ["Algorithm", "Median", "Least", "Most", "Calls", "Lines", "KB/clock", "Ratio"])
        self.assertEqual(list(rows), names)
        report = report_figures(serial.stdout)
        for name, (median, least, most, calls, lines, rate, ratio) in rows.items():
            # Each algorithm makes the calls and reads the lines of the
            # serial run, in every round.
            self.assertEqual(figure(calls), report["search_calls"], name)
            self.assertEqual(figure(lines), report["lines"], name)
            self.assertLessEqual(figure(least), figure(median))
            self.assertLessEqual(figure(median), figure(most))
            if "Horspool" not in rows:
                self.assertEqual(ratio, "-")
            elif name == "Horspool":
                self.assertIn(ratio, ("1.00", "-"))
            self.assertEqual(rate == "-", figure(median) == 0)
        return rows

    def test_cases(self):
        files = eight_files()
        files["f8.txt.gz"] = gz(lines_text(8, 6000))
        files["crlf.txt"] = lines_text(11, 500).replace(b"\n", b"\r\n")
        files["imitations.txt"] = IMITATIONS * 3
        files["empty.txt"] = b""
        files["bad.gz"] = damaged_gzip(lines_text(12, 3000))
        four = b"*\nw1\nw2\nw3\n*w2*\nw3\n\n*timeout*\n\n*w9 *\nw1\n\n"
        rows = [
            # name, list, answers, options, the list of --algorithms, its names, rounds
            ("all in one round", EIGHT + listing(["f8.txt.gz"]), ONE_SET, ["-j", "3", "--shards", "6"], "all",
             ALGORITHM_NAMES, 1),
            ("two by name and number in three rounds", EIGHT, b"*timeout*\nw1\n\n", ["-j", "2", "--shards", "4"],
             "Karp_Rabin,0", ["Karp_Rabin", "Horspool"], 3),
            ("without Horspool, in this process", EIGHT + listing(["crlf.txt", "empty.txt"]), four,
             ["--shards", "1"], "3,Brute_Force", ["SMITH_Boyer_Moore", "Brute_Force"], 2),
            ("one alone, four sets", listing(["imitations.txt", "f1.txt", "crlf.txt", "f8.txt.gz"]), four,
             ["-j", "2", "--shards", "3"], "Quick_Boyer_Moore", ["Quick_Boyer_Moore"], 4),
            ("every set without nested patterns", EIGHT, b"*w1*\n\n*\n\n", ["-j", "2", "--shards", "4"], "all",
             ALGORITHM_NAMES, 2),
            ("no pattern set in use", EIGHT, b"\n", ["-j", "2", "--shards", "4"], "all", ALGORITHM_NAMES, 1),
        ]
        for name, lst, answers, options, algorithms, names, rounds in rows:
            with self.subTest(name):
                sa = ["-SA%d" % ALGORITHM_NAMES.index(names[0])] if names[0] != "Horspool" else []
                r = Run(self, files, lst, answers, options, sa)
                r.sa = sa
                merged = run([FRONT, "--exe", EXE, "--algorithms", algorithms]
                             + (["--rounds", str(rounds)] if rounds != 1 else []) + options + ["../list"],
                             r.dir("parallel"), answers)
                table_rows = self.check_run(r, merged, names, rounds)
                if name == "no pattern set in use":
                    self.assertEqual({row[3] for row in table_rows.values()}, {"0"})

    def test_files_left_out_as_without_the_option(self):
        files = eight_files()
        files["bad.gz"] = damaged_gzip(lines_text(12, 3000))
        r = Run(self, files, listing(["f0.txt", "none.txt", "f1.txt", "bad.gz", "f2.txt"]), ONE_SET,
                ["-j", "2", "--shards", "3", "--keep-going"])
        merged = r.parallel(["--algorithms", "1,4"])
        alone = run([FRONT, "--exe", EXE, "-SA1"] + r.options + ["../list"], r.dir("alone"), r.answers)
        self.assertEqual((merged.returncode, merged.stderr), (alone.returncode, alone.stderr))
        self.assertEqual(merged.returncode, 2)
        head, table = algorithm_table(merged.stdout)
        self.assertEqual(masked(head), masked(alone.stdout))
        self.assertEqual(list(table[2]), ["Brute_Force", "Karp_Rabin"])
        self.assertEqual(r.hits("parallel"), r.hits("alone"))

    def test_a_run_stopped_by_a_file_shows_no_table(self):
        files = eight_files()
        files["bad.gz"] = damaged_gzip(lines_text(12, 3000))
        r = Run(self, files, listing(["f0.txt", "f1.txt", "bad.gz", "f2.txt"]), ONE_SET, ["-j", "2", "--shards", "3"])
        merged = r.parallel(["--algorithms", "all"])
        r.compare(merged)
        self.assertEqual(merged.returncode, 1)
        self.assertNotIn(TABLE_HEAD, merged.stdout)

    def test_command_line_sets_report_json_page_and_planned_run(self):
        files = eight_files()
        files["f8.txt.gz"] = gz(lines_text(8, 4000))
        r = Run(self, files, EIGHT + listing(["f8.txt.gz"]), b"")
        r.answers = b""
        serial_answers = b"*timeout*\nw3\n\n*w1 *\n\n"
        options = ["-e", "*timeout*", "--and", "w3", "-e", "*w1 *"]
        merged = run([FRONT, "--exe", EXE, "-j", "3", "--algorithms", "0,2,4", "--rounds", "3",
                      "--report-json", "../report.json", "--html", "../page.html"] + options + ["../list"],
                     r.dir("parallel"), b"")
        # The serial run reads the same sets at its prompts, which the
        # front end with -e does not show.
        r.answers = serial_answers
        serial = r.serial()
        head, table = algorithm_table(merged.stdout)
        self.assertEqual(merged.returncode, 0, merged.stderr)
        self.assertEqual(report_figures(head), report_figures(serial.stdout) | {
            k: v for k, v in report_figures(head).items() if "clocks" in k or k == "seconds"})
        self.assertEqual(re.findall(rb"^\d\d\d,\d\d\d,\d\d\d .*$", head, re.M),
                         re.findall(rb"^\d\d\d,\d\d\d,\d\d\d .*$", serial.stdout, re.M))
        for a, b in zip(r.hits("parallel"), r.hits("serial")):
            self.assertEqual(a, b)
        report = json.loads(read(os.path.join(r.base, "report.json")))
        self.assertEqual([a["name"] for a in report["algorithms"]], ["Horspool", "Quick_Boyer_Moore", "Karp_Rabin"])
        rows = table[2]
        for a in report["algorithms"]:
            self.assertEqual(sorted(a), ["name", "search_calls", "search_clocks"])
            self.assertEqual(len(a["search_clocks"]), 3)
            self.assertEqual(a["search_calls"], report["totals"]["search_calls"])
            median, least, most = (figure(x) for x in rows[a["name"]][:3])
            self.assertEqual((least, most), (min(a["search_clocks"]), max(a["search_clocks"])))
        page = read(os.path.join(r.base, "page.html"))
        section = page.split(b'<section id="algorithms">')[1].split(b"</section>")[0]
        self.assertEqual(section.count(b'<rect class="bar"'), 3)
        for name in ("Horspool", "Quick_Boyer_Moore", "Karp_Rabin"):
            self.assertIn(name.encode() + b"</text>", section)

        # Planned: the shards carry their figures to the merge step.
        r.answers = serial_answers
        rundir = os.path.join(r.base, "rundir")
        plan = run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "3", "--algorithms", "Karp_Rabin,Horspool",
                    "--rounds", "2", "../list"], r.dir("parallel"), serial_answers)
        self.assertEqual(plan.returncode, 0, plan.stderr)
        for shard in read(os.path.join(rundir, "shards")).decode().split():
            subprocess.run([FRONT, "--shard", os.path.join(rundir, shard)], check=True)
        merged = run([MERGE, "--report-json", "../planned.json", rundir], r.dir("parallel"), b"")
        r.sa = ["-SA4"]
        self.check_run(r, merged, ["Karp_Rabin", "Horspool"], 2)
        planned = json.loads(read(os.path.join(r.base, "planned.json")))
        self.assertEqual([len(a["search_clocks"]) for a in planned["algorithms"]], [2, 2])

    def test_a_disagreement_is_named_and_fails_the_run(self):
        # The algorithms agree, so a shard's result is made to say that they
        # did not: the merge names where, after the whole console, and ends
        # with status 1.
        r = Run(self, {"f0.txt": lines_text(0, 300)}, listing(["f0.txt"]), ONE_SET)
        rundir = os.path.join(r.base, "rundir")
        plan = run([FRONT, "--exe", EXE, "--plan", rundir, "--shards", "1", "--algorithms", "0,4", "../list"],
                   r.dir("parallel"), ONE_SET)
        self.assertEqual(plan.returncode, 0, plan.stderr)
        shard = os.path.join(rundir, read(os.path.join(rundir, "shards")).decode().split()[0])
        subprocess.run([FRONT, "--shard", shard], check=True)
        result = read(os.path.join(shard, "result"))
        end = 1 + 1 + 7 * 8 + 4
        figures = 1 + 4 + 4 + 2 * 4 + 2 * (8 + 16) + 1
        at = len(result) - end - 8
        self.assertEqual(result[at - figures:at - figures + 1], b"A")
        self.assertEqual(result[at:at + 8], struct.pack("=Q", 0))
        name = b"../data/f0.txt"
        told = struct.pack("=QiiqI", 1, 1, 1, 7, len(name) + 1) + name + b"\0"
        with open(os.path.join(shard, "result"), "wb") as f:
            f.write(sealed(result[:at] + told + result[at + 8:]))
        merged = run([MERGE, rundir], r.dir("parallel"), b"")
        self.assertEqual(merged.returncode, 1, merged.stderr)
        self.assertIn(TABLE_HEAD, merged.stdout)
        self.assertEqual(merged.stderr, os.fsencode(MERGE) + b": ../data/f0.txt: set 1: Karp_Rabin and Horspool "
                         b"find other hits, from line 7 on (1 scan in all)\n")
        # A figure out of bounds refuses the result whole.
        with open(os.path.join(shard, "result"), "wb") as f:
            f.write(sealed(result[:at] + struct.pack("=QiiqI", 1, 3, 1, 7, len(name) + 1) + name + b"\0"
                           + result[at + 8:]))
        merged = run([MERGE, rundir], r.dir("other"), b"")
        self.assertEqual(merged.returncode, 1)
        self.assertIn(b"is damaged", merged.stderr)
        self.assertNotIn(TABLE_HEAD, merged.stdout)


def unused_uid():
    """A user id that no process runs under."""
    used = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            for line in read_or("/proc/%s/status" % entry).splitlines():
                if line.startswith(b"Uid:"):
                    used.update(int(x) for x in line.split()[1:])
    uid = random.randrange(40000, 60000)
    while uid in used:
        uid += 1
    return uid


class RemoteHosts(unittest.TestCase):
    """Shards on an ssh host: sshd on the loopback address, from keys made
    here; the shard's list and answers go there and its outputs come back
    with GNU parallel's transfer options."""

    def test_ssh_host_on_loopback(self):
        sshd = shutil.which("sshd") or ("/usr/sbin/sshd" if os.path.exists("/usr/sbin/sshd") else None)
        if sshd is None:
            self.skipTest("sshd is not installed (openssh-server)")
        keys = tempfile.mkdtemp(prefix="qp-ssh.")
        self.addCleanup(shutil.rmtree, keys, True)
        os.chmod(keys, 0o700)
        for name in ("host", "user"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, name)],
                           check=True)
        authorized = os.path.join(keys, "authorized_keys")
        shutil.copy(os.path.join(keys, "user.pub"), authorized)
        os.chmod(authorized, 0o600)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        config = os.path.join(keys, "sshd_config")
        with open(config, "w") as f:
            f.write("ListenAddress 127.0.0.1\nPort %d\nHostKey %s\nAuthorizedKeysFile %s\n"
                    "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                    "StrictModes no\nPidFile %s\nAcceptEnv no\n"
                    % (port, os.path.join(keys, "host"), authorized, os.path.join(keys, "sshd.pid")))
        if os.geteuid() == 0:
            # sshd's privilege separation directory, which only root makes.
            os.makedirs("/run/sshd", exist_ok=True)
        log = os.path.join(keys, "sshd.log")
        daemon = subprocess.Popen([sshd, "-D", "-f", config, "-E", log])
        self.addCleanup(daemon.wait)
        self.addCleanup(daemon.terminate)
        user = os.environ.get("USER") or subprocess.run(["id", "-un"], stdout=subprocess.PIPE).stdout.decode().strip()
        ssh = ("ssh -p %d -i %s -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
               "-o LogLevel=ERROR" % (port, os.path.join(keys, "user")))
        login = "%s %s@127.0.0.1" % (ssh, user)
        ready = False
        for _ in range(50):
            if daemon.poll() is not None:
                break
            probe = subprocess.run(ssh.split() + ["%s@127.0.0.1" % user, "true"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if probe.returncode == 0:
                ready = True
                break
            time.sleep(0.1)
        if not ready:
            daemon.terminate()
            why = read_or(log).decode(errors="replace").strip().splitlines()[-1:]
            self.skipTest("sshd does not start or accept the generated key here: %s" % why)
        files = eight_files()
        files["imitations.txt"] = IMITATIONS
        r = Run(self, files, EIGHT + listing(["imitations.txt", "none.txt", "f1.txt"]).replace(b"../data", b"@"),
                b"*\n\n*timeout*\n\n", ["-j", "2", "-S", login])
        started = time.time()
        r.compare(r.parallel())
        print("remote run: %.1f s" % (time.time() - started), file=sys.stderr)
        # A host whose front end is another is refused before anything runs:
        # here the one beside --exe that the ssh host sees prints something
        # else.
        other = os.path.join(r.base, "other")
        os.mkdir(other)
        os.symlink(EXE, os.path.join(other, "Quorvendalis"))
        with open(os.path.join(other, "Quorvendalis-parallel"), "w") as f:
            f.write('#!/bin/bash\n[ -z "$SSH_CONNECTION" ] || { echo another program; exit 1; }\n'
                    'exec %s "$@"\n' % quote(FRONT))
        os.chmod(os.path.join(other, "Quorvendalis-parallel"), 0o755)
        # A host that ssh cannot reach says so, with ssh's reason first.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            closed = s.getsockname()[1]
        refused = login.replace("-p %d " % port, "-p %d " % closed)
        rows = [("another front end on the host", os.path.join(other, "Quorvendalis"), login,
                 rb"^.*Quorvendalis-parallel: .* does not run the same Quorvendalis-parallel as this host"),
                ("a port nobody listens on", EXE, refused,
                 rb"^.*Quorvendalis-parallel: ssh: connect to host 127\.0\.0\.1 port %d: Connection refused: "
                 rb"ssh -p %d .* cannot be reached\n$" % (closed, closed))]
        for name, exe, host, message in rows:
            with self.subTest(name):
                d = r.dir("refused-" + name.replace(" ", "-"))
                p = run([FRONT, "--exe", exe, "-S", host, "../list"], d, b"*\n\n")
                self.assertEqual((p.returncode, p.stdout), (1, b""))
                self.assertRegex(p.stderr, message)
                self.assertFalse(os.path.exists(os.path.join(d, HIT_FILES[0])))
        # An interrupt while a shard waits on the host for a FIFO's writer:
        # the run ends by the signal, and its copies there and here go.
        fifo = os.path.join(r.data, "fifo")
        os.mkfifo(fifo)
        with open(os.path.join(r.base, "list"), "wb") as f:
            f.write(b"@/f1.txt\n@/fifo\n".replace(b"@", os.fsencode(r.data)))
        d = r.dir("interrupted")
        home = os.path.expanduser("~")
        p = subprocess.Popen([FRONT, "--exe", EXE, "-j", "1", "--shards", "2", "-S", login, "../list"], cwd=d,
                             env=dict(os.environ, TMPDIR=d), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        self.addCleanup(stop_if_running, p)
        p.stdin.write(b"*\n\n")
        p.stdin.close()
        p.stdin = None

        def copies():
            runs = [x for x in os.listdir(d) if x.startswith("Quorvendalis-parallel.")]
            return runs + [x for x in runs if os.path.exists(os.path.join(home, x))]

        wait_for(lambda: len(copies()) == 2 and os.path.exists(os.path.join(home, copies()[0], "shard.0002")))
        time.sleep(1)
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=30)
        self.assertEqual(p.returncode, -signal.SIGTERM)
        # The shard that waits for the FIFO gets its writer, so that it ends;
        # one that the hangup has ended already leaves no reader to wait for.
        def writer_given():
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                return True
            except OSError as e:
                self.assertEqual(e.errno, errno.ENXIO, e)
                return False

        wait_for(lambda: writer_given() or not copies(), 30)
        wait_for(lambda: not copies(), 30)


class CpuShares(unittest.TestCase):
    """Where all shards run at once, a shard whose weight earns it two CPUs
    or more has CPUs of its own, which its threads count as those they may
    use: all it earns where the shards are fewer than the CPUs, at most four
    where they are not. The other shards share the rest; where none is that
    heavy, every shard runs on all the front end's CPUs and the kernel
    spreads their threads."""

    def shares(self, files, names, ncpus):
        """Runs the front end on ncpus CPUs with one shard per name, and
        returns the CPUs each shard was given by the name of the file it
        opened, or None for one that kept the front end's."""
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed; it records each shard's CPUs")
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < ncpus:
            self.skipTest("fewer than %d CPUs here (%d)" % (ncpus, len(allowed)))
        cpus = set(allowed[:ncpus])
        r = Run(self, files, listing([n + ".txt" for n in names]), b"*\n\n",
                ["--shards", str(len(names))])
        # One trace file a process, so that no call is cut by another's.
        trace = os.path.join(r.base, "trace")
        p = run([strace, "-ff", "-qq", "-e", "trace=execve,sched_setaffinity,openat", "-o", trace, FRONT, "--exe",
                 EXE] + r.options + ["../list"], r.dir("parallel"), r.answers,
                preexec_fn=lambda: os.sched_setaffinity(0, cpus), env=untraced_leak_check())
        self.assertEqual(p.returncode, 0, p.stderr)
        given, opened = {}, {}
        traces = [n for n in os.listdir(r.base) if n.startswith("trace.")]
        for name in traces:
            lines = read(os.path.join(r.base, name)).decode(errors="replace").splitlines()
            # The front end opens the files too, to weigh them; it is the
            # process that was executed, where the shards were forked.
            if any(line.startswith("execve(") for line in lines):
                continue
            for line in lines:
                m = re.match(r"sched_setaffinity\(0, \d+, \[([0-9 ]*)\]\)\s+=\s+0", line)
                if m:
                    given[name] = {int(c) for c in m.group(1).split()}
                m = re.match(r'openat\(AT_FDCWD, "[^"]*/(\w+)\.txt"', line)
                if m:
                    opened.setdefault(name, m.group(1))
        shares = {opened[pid]: given.get(pid) for pid in opened}
        self.assertEqual(sorted(shares), sorted(names), (given, opened))
        for name, share in shares.items():
            if share is not None:
                self.assertTrue(share, name)
                self.assertLessEqual(share, cpus)
        r.compare(p)
        return shares, cpus

    def test_a_heavy_shard_among_more_than_the_cpus_has_cpus_of_its_own(self):
        files = {"big.txt": lines_text(1, 300000)}
        for i in range(4):
            files["small%d.txt" % i] = lines_text(10 + i, 2000)
        shares, cpus = self.shares(files, ["big", "small0", "small1", "small2", "small3"], 4)
        # Five shards on four CPUs: the heavy one earns three, and the four
        # light ones share the fourth.
        big = shares["big"]
        self.assertEqual(len(big), 3, shares)
        for i in range(4):
            self.assertEqual(shares["small%d" % i], cpus - big, shares)

    def test_a_heavy_shard_among_fewer_than_the_cpus_has_all_it_earns(self):
        # Eight CPUs: the heavy shard seven, more than the four it would
        # have among more shards; the three light ones share the eighth.
        files = {"big.txt": lines_text(1, 300000)}
        for i in range(3):
            files["small%d.txt" % i] = lines_text(10 + i, 2000)
        shares, cpus = self.shares(files, ["big", "small0", "small1", "small2"], 8)
        big = shares["big"]
        self.assertEqual(len(big), 7, shares)
        for name in ["small0", "small1", "small2"]:
            self.assertEqual(shares[name], cpus - big, shares)

    def test_few_equal_shards_divide_the_cpus(self):
        # Three even shards on eight CPUs each earn two, and the two left
        # over go to two of them; two on ten earn five each.
        for count, ncpus, want in ((3, 8, [2, 3, 3]), (2, 10, [5, 5])):
            with self.subTest(shards=count, cpus=ncpus):
                names = ["even%d" % i for i in range(count)]
                files = {n + ".txt": lines_text(20 + i, 60000) for i, n in enumerate(names)}
                shares, cpus = self.shares(files, names, ncpus)
                self.assertEqual(sorted(len(shares[n]) for n in names), want, shares)
                self.assertEqual(set().union(*shares.values()), cpus, shares)
                self.assertEqual(sum(len(shares[n]) for n in names), ncpus, shares)

    def test_equal_shards_with_less_than_two_cpus_each_share_them_all(self):
        # Three shards of even weight on five CPUs earn fewer than two each:
        # held to two, two and one, they would end in waves.
        files = {"even%d.txt" % i: lines_text(20 + i, 60000) for i in range(3)}
        shares, _ = self.shares(files, ["even0", "even1", "even2"], 5)
        self.assertEqual(shares, {"even0": None, "even1": None, "even2": None})


def become_subreaper(test):
    """Orphaned descendants come to this process until the test ends."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_child_subreaper = 36
    if libc.prctl(pr_set_child_subreaper, 1, 0, 0, 0) != 0:
        test.skipTest("no subreaper here: %s" % os.strerror(ctypes.get_errno()))
    test.addCleanup(libc.prctl, pr_set_child_subreaper, 0, 0, 0, 0)


def reap(pids):
    """Waits for those of pids that are this process's children."""
    for pid in pids:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass


def untraced_leak_check():
    """The environment for a run under strace: a sanitizer build's leak check
    cannot work under ptrace, and is left to the runs that are not traced."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def start_in_background(test, d, *options):
    """The front end in d with the answers * and Enter; its temporary files
    land in d too, where the test can see that none are left. A test that
    fails on the way leaves no run behind."""
    # The console goes to a file beside d: a pipe that the test reads only
    # at the end would hold the run up once it is full.
    with open(d + ".out", "wb") as out:
        p = subprocess.Popen([FRONT, "--exe", EXE] + list(options or ("-j", "1")) + ["../list"], cwd=d,
                             env=dict(os.environ, TMPDIR=d), stdin=subprocess.PIPE, stdout=out,
                             stderr=subprocess.PIPE)
    p.stdin.write(b"*\n\n")
    p.stdin.close()
    p.stdin = None
    test.addCleanup(stop_if_running, p)
    return p


def children(pid):
    """The processes whose parent is pid."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat_line = read_or("/proc/%s/stat" % entry)
            fields = stat_line[stat_line.rfind(b")") + 2:].split()
            if len(fields) > 1 and int(fields[1]) == pid:
                out.append(int(entry))
    return out


def opens(pid, path):
    """Whether process pid waits in opening path, a FIFO without a writer:
    the kernel names where it waits, and its open's second argument names
    the file, as listed: by the same last name."""
    if read_or("/proc/%d/wchan" % pid) != b"wait_for_partner":
        return False
    fields = read_or("/proc/%d/syscall" % pid).split()
    if len(fields) < 3:
        return False
    try:
        with open("/proc/%d/mem" % pid, "rb") as mem:
            mem.seek(int(fields[2], 16))
            name = mem.read(4096).split(b"\0")[0]
    except (OSError, ValueError, OverflowError):
        return False
    return os.path.basename(name) == os.path.basename(os.fsencode(path))


def stop_if_running(p):
    if p.poll() is None:
        p.terminate()
        p.communicate(timeout=60)


def in_shell(r, name, shell, options):
    """The serial run and the front end's with options, each as shell (a
    command line with %s for the run) says, in directories of their own, with
    the answers * and Enter: their statuses, standard errors, masked consoles
    in out and hit files."""
    got = []
    for who, cmd in [("serial", ["exec", "-a", "Quorvendalis", EXE, "../list"]),
                     ("parallel", [FRONT, "--exe", EXE] + options + ["../list"])]:
        d = r.dir(who + "-" + name.replace(" ", "-"))
        p = subprocess.run(["bash", "-c", "set -o pipefail; " + shell % " ".join(map(quote, cmd))],
                           cwd=d, input=b"*\n\n", stderr=subprocess.PIPE, timeout=120)
        got.append((p.returncode, p.stderr, masked(read_or(os.path.join(d, "out"))),
                    [read(os.path.join(d, f)) for f in HIT_FILES]))
    return got


def quote(s):
    import shlex
    return shlex.quote(s)


def read_or(path):
    try:
        return read(path)
    except OSError as e:
        return b"(%s)" % os.strerror(e.errno).encode()


def task_list(path):
    """The part of the list in a shard's task file: its last field, behind
    its length. The fields before it: the program, the working directory,
    the search option, the flags, the algorithms compared (their count, five
    selectors and the rounds), the answers, the list's size, the start time,
    the shard's number and count, and the run's identity."""
    data = read(path)
    pos = data.index(b"\n") + 1 + 4
    for kind in "ssii" + "iiiiiii" + "siiiiss":
        if kind == "s":
            n = struct.unpack_from("=I", data, pos)[0]
            value = data[pos + 4:pos + 4 + n]
            pos += 4 + n
        else:
            pos += 4
    return value


# A shard's result opens with its header: the magic line, the format, the run's
# identity, the shard's number, the count of shards, the sets in use, its
# flags and its check. A hit record is its kind, its length, whether a line feed follows,
# its line number and offset, then its text.
RESULT_HEADER = 26 + 4 + 16 + 4 + 4 + 1 + 1 + 4
HIT_HEAD = 1 + 4 + 1 + 8 + 8


def hit_records(result):
    """The (start, end) of the hit records of a result whose hits all have a
    line feed, found by their kind and a length that their text bears out."""
    out = []
    pos = RESULT_HEADER
    while True:
        pos = result.find(b"H", pos)
        if pos < 0 or pos + HIT_HEAD > len(result):
            return out
        n, lf = struct.unpack_from("=iB", result, pos + 1)
        end = pos + HIT_HEAD + n + 1
        if 0 < n <= 960 and lf == 1 and result[end - 1:end] == b"\n" and b"\n" not in result[pos + HIT_HEAD:end - 1]:
            out.append((pos, end))
            pos = end
        else:
            pos += 1


def sealed(result):
    """A result of one stretch with its last check made right again: every
    check holds the CRC-32 of every byte before it."""
    body = result[:-4]
    return body + struct.pack("=I", zlib.crc32(body))


def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0x20]) + data[at + 1:]


def wait_for(condition, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out")


def files_lines(r, count):
    """The lines of the first count files, in list order: every line is a
    hit of the mask *, apart from those with markup bytes."""
    out = []
    for i in range(count):
        for line in read(os.path.join(r.data, "f%d.txt" % i)).split(b"\n")[:-1]:
            if b"<" not in line and b">" not in line:
                out.append(line + b"\n")
    return out


if __name__ == "__main__":
    unittest.main()
