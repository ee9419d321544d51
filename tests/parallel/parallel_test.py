# SPDX-License-Identifier: Zlib
"""End-to-end tests of Quorvendalis-parallel and Quorvendalis-merge: every
merged run is compared with a serial run of the same list, the hit files
byte for byte and the console with its timing figures masked.

The executable is QUORVENDALIS_EXE; the commands are beside this tree's
src/parallel."""

import base64
import gzip
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

EXE = os.environ.get("QUORVENDALIS_EXE", "")
SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "parallel")
FRONT = os.path.realpath(os.path.join(SRC, "Quorvendalis-parallel"))
MERGE = os.path.realpath(os.path.join(SRC, "Quorvendalis-merge"))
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

    def __init__(self, test, files, listing, answers, options=(), sa=()):
        self.test = test
        self.base = tempfile.mkdtemp(prefix="qp-test.")
        test.addCleanup(shutil.rmtree, self.base, True)
        self.data = os.path.join(self.base, "data")
        os.mkdir(self.data)
        for name, content in files.items():
            with open(os.path.join(self.data, name), "wb") as f:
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
        return [read(os.path.join(self.dir(name), f)) for f in HIT_FILES]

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
    return b"".join(b"../data/" + n.encode() + b"\n" for n in names)


EIGHT = listing(["f%d.txt" % i for i in range(8)])
ONE_SET = b"*timeout*\n\n"
LONG_NAME = b"../data/" + b"./" * 1016 + b"f1.txt"
assert len(LONG_NAME) == 2046


class Requirements(unittest.TestCase):
    def test_tools(self):
        self.assertTrue(os.access(EXE, os.X_OK), "QUORVENDALIS_EXE names no executable: %r" % EXE)
        self.assertIsNotNone(shutil.which("parallel"), "GNU parallel is missing: bash scripts/install-deps.sh")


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
        ]
        for name, lst, answers, options, sa in rows:
            with self.subTest(name):
                r = Run(self, files, lst, answers, options, sa)
                r.compare(r.parallel())

    def test_json_lines_of_serial_and_merged_runs_agree(self):
        files = {"imitations.txt": IMITATIONS, "f1.txt": lines_text(1, 800)}
        r = Run(self, files, listing(["imitations.txt", "f1.txt", "imitations.txt"]),
                b"*\n\n*timeout*\n\n", ["-j", "2", "--shards", "3"])
        merged = r.parallel()
        serial = r.compare(merged)
        want = subprocess.run([MERGE, "--hits-json"], input=serial.stdout, stdout=subprocess.PIPE, check=True).stdout
        got = subprocess.run([MERGE, "--hits-json"], input=merged.stdout, stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(got, want)
        records = [json.loads(line) for line in want.decode().splitlines()]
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
        # The hit file holds exactly the lines of set 1, in order.
        body = read(os.path.join(r.dir("serial"), HIT_FILES[0]))[407:-27]
        texts = [x.get("text", "").encode() if "text" in x else base64.b64decode(x["text_base64"])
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
        want = subprocess.run([MERGE, "--hits-json"], input=serial.stdout, stdout=subprocess.PIPE).stdout
        self.assertEqual(read(os.path.join(r.base, "hits.json")), want)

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
                files = [len(read(os.path.join(rundir, s, "list")).split()) for s in shards]
                self.assertEqual((len(shards), max(files), sum(files)), (count, most, len(sizes)))

    def test_slurm_example_with_a_stand_in_for_sbatch(self):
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
        env = dict(os.environ, PATH=os.pathsep.join([bin_dir, SRC, os.environ["PATH"]]))
        script = os.path.join(SRC, "..", "..", "contrib", "slurm", "quorvendalis.sbatch")
        d = r.dir("parallel")
        submit = subprocess.run([script, "--exe", EXE, "--shards", "3", "../list"], cwd=d, env=env,
                                input=r.answers, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(submit.returncode, 0, submit.stderr)
        serial = r.serial()
        self.assertEqual(serial.returncode, 1)
        self.assertEqual(read(os.path.join(d, "Quorvendalis.status")), b"1\n")
        self.assertEqual(masked(read(os.path.join(d, "Quorvendalis.console"))), masked(serial.stdout))
        self.assertEqual(r.hits("parallel"), r.hits("serial"))
        want = subprocess.run([MERGE, "--hits-json"], input=serial.stdout, stdout=subprocess.PIPE).stdout
        self.assertEqual(read(os.path.join(d, "Quorvendalis.hits.jsonl")), want)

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

    def test_standard_streams_closed_or_broken_as_in_the_serial_run(self):
        r = Run(self, eight_files(), EIGHT, b"*\n\n", ["-j", "2"])
        rows = [("standard output closed", "%s >&-", 1),
                ("standard output a pipe that closes early", "%s | head -c 100 >/dev/null", 1),
                ("standard input closed", "%s 0<&- >out", 0)]
        for name, shell, status in rows:
            with self.subTest(name):
                got = {}
                for who, cmd in [("serial", ["exec", "-a", "Quorvendalis", EXE, "../list"]),
                                 ("parallel", [FRONT, "--exe", EXE, "-j", "2", "../list"])]:
                    d = r.dir(who + "-" + name.replace(" ", "-"))
                    p = subprocess.run(["bash", "-c", "set -o pipefail; " + shell % " ".join(map(quote, cmd))],
                                       cwd=d, input=b"*\n\n", stderr=subprocess.PIPE)
                    got[who] = (p.returncode, p.stderr, masked(read_or(os.path.join(d, "out"))),
                                [read(os.path.join(d, f)) for f in HIT_FILES])
                self.assertEqual(got["parallel"], got["serial"])
                self.assertEqual(got["parallel"][0], status)

    def test_interrupt_leaves_whole_lines_and_ends_by_the_signal(self):
        r = Run(self, eight_files(), EIGHT + b"../data/fifo\n../data/f1.txt\n", b"*\n\n", ["-j", "2"])
        os.mkfifo(os.path.join(r.data, "fifo"))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                d = r.dir("parallel-%d" % sig)
                p = start_in_background(self, EXE, d, "-j", "2", "--shards", "8")
                # The shard that lists the FIFO waits for a writer that never
                # comes; the shards before it are merged meanwhile.
                wait_for(lambda: any(b"fifo" in read_or(os.path.join(dd, "list"))
                                     for dd in shard_dirs(d) if os.path.exists(os.path.join(dd, "console"))))
                wait_for(lambda: len(read_or(os.path.join(d, HIT_FILES[0]))) > 407)
                time.sleep(0.2)
                p.send_signal(sig)
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, -sig, err)
                for name in HIT_FILES:
                    data = read(os.path.join(d, name))
                    self.assertTrue(data.endswith(b"\n"), name)
                    self.assertFalse(data.endswith(b"</html>"), name)
                # The shards merged before the signal, and nothing of a shard after them.
                body = read(os.path.join(d, HIT_FILES[0]))[407:]
                self.assertTrue(body and b"".join(files_lines(r, 8)).startswith(body))
                self.assertNotIn(b"Done successfully", out)
                self.assertEqual(shard_dirs(d), [])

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

    def test_a_shard_killed_midway_fails_the_run(self):
        r = Run(self, eight_files(), EIGHT + b"../data/fifo\n../data/f1.txt\n", b"*\n\n", ["-j", "3"])
        os.mkfifo(os.path.join(r.data, "fifo"))
        wrapper = os.path.join(r.base, "Quorvendalis")
        with open(wrapper, "w") as f:
            f.write('#!/bin/bash\necho $$ > pid\nexec -a "$0" %s "$@"\n' % quote(EXE))
        os.chmod(wrapper, 0o755)
        d = r.dir("parallel")
        p = start_in_background(self, wrapper, d, "-j", "3", "--shards", "12")
        victim = []

        def fifo_shard_started():
            for dd in shard_dirs(d):
                if b"fifo" in read_or(os.path.join(dd, "list")) and read_or(os.path.join(dd, "pid")).strip():
                    victim.append(int(read(os.path.join(dd, "pid"))))
                    return True
            return False

        wait_for(fifo_shard_started)
        time.sleep(0.3)
        os.kill(victim[0], signal.SIGKILL)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(err, rb"Quorvendalis-parallel: shard [0-9]+ of [0-9]+ \(.*\) was ended by signal 9")
        self.assertNotIn(b"Done successfully", out)
        self.assertNotIn(b"Total Rough", out)
        for name in HIT_FILES:
            self.assertFalse(read(os.path.join(d, name)).endswith(b"</html>"))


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
        # A host whose executable is another is refused before anything runs:
        # here the one that the ssh host sees prints something else.
        other = os.path.join(r.base, "other")
        with open(other, "w") as f:
            f.write('#!/bin/bash\n[ -z "$SSH_CONNECTION" ] || { echo another program; exit 1; }\n'
                    'exec -a "$0" %s "$@"\n' % quote(EXE))
        os.chmod(other, 0o755)
        p = run([FRONT, "--exe", other, "-S", login, "../list"], r.dir("other-run"), b"*\n\n")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertIn(b"does not run the executable", p.stderr)
        self.assertFalse(os.path.exists(os.path.join(r.dir("other-run"), HIT_FILES[0])))


def start_in_background(test, exe, d, *options):
    """The front end in d with the answers * and Enter; its run directory
    lands in d too, where the test can watch the shards. A test that fails
    on the way leaves no run behind."""
    p = subprocess.Popen([FRONT, "--exe", exe] + list(options or ("-j", "1")) + ["../list"], cwd=d,
                         env=dict(os.environ, TMPDIR=d), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    p.stdin.write(b"*\n\n")
    p.stdin.close()
    p.stdin = None
    test.addCleanup(stop_if_running, p)
    return p


def stop_if_running(p):
    if p.poll() is None:
        p.terminate()
        p.communicate(timeout=60)


def quote(s):
    import shlex
    return shlex.quote(s)


def read_or(path):
    try:
        return read(path)
    except OSError:
        return b""


def shard_dirs(d):
    out = []
    for run_dir in os.listdir(d):
        if run_dir.startswith("Quorvendalis-parallel."):
            full = os.path.join(d, run_dir)
            out += [os.path.join(full, s) for s in sorted(os.listdir(full)) if s.startswith("shard.")]
    return out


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
