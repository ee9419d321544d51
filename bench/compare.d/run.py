#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Side-by-side timing of Quorvendalis and the tools a user would pick instead.

Called by bench/compare. Runs every tool of every case once per round, in an order
that rotates from round to round, measures each run's wall time, its CPU time
(user + sys of the process and of all the processes it waited for) and its peak
resident memory, checks after every run that the tool found the same hit lines as
the others and as the corpus manifest says, and writes the medians as a table
(table.md), as data for the chart (chart-*.dat) and as JSON (results.json).
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import zlib

HEADER_BYTES = 407
FOOTER = b"</pre></font></body></html>"
HIT_PREFIX = re.compile(rb"^(\d{3}),(\d{3}),(\d{3}) ")
DECODE_BUFFER = 96 * 1048576 + 1
MEMORY_SLACK = 16 * 1048576
GNU_TIME = "/usr/bin/time"

CASES = {
    "one": "one pattern set: mask * and nested literal",
    "decode": "no pattern set: decode only",
    "mask": "one mask-only set: *literal*",
    "compress": "compressor -6",
    "all": "one set, all cores: the search of case one through Quorvendalis-parallel",
    "heavy": "mask * alone, every searched line a hit: serial and all cores",
    "largest": "one set on the largest file alone: scanned beside its decoding and in turn",
    "start": "the front end's start: from its exec to its first shard, on the first 1,000 files",
    "algorithms": "case all with all five algorithms compared in one round, against one",
}
ALGORITHMS = "Quorvendalis-parallel --algorithms all"
PARALLEL = "Quorvendalis-parallel"
LARGEST = "Quorvendalis, largest file"
PARALLEL_BEFORE = "Quorvendalis-parallel, baseline"
IN_TURN = "Quorvendalis in turn"
START_FILES = 1000
START_LIMIT_MS = 5.0
# The kernel's own events, each with its clock: the front end's exec, and every
# task it makes (clone flags tell a thread from a process).
START_EVENTS = ["-e", "sched:sched_process_exec", "-e", "task:task_newtask"]
CLONE_THREAD = 0x10000


class Mismatch(Exception):
    pass


# ---------------------------------------------------------------------------
# Tools

def tool_table(exe, front, corpus, files, literal, work, only, even, baseline):
    """Every measured command: case, label, argv, stdin, stdout, working directory."""
    comp_in = os.path.join(corpus, "compress-input.txt")
    tools = []

    def add(case, label, argv, stdin=None, stdout="file", kind="grep", cwd=None):
        if case not in only:
            return
        slug = re.sub(r"[^A-Za-z0-9]+", "-", case + "-" + label).strip("-")
        d = os.path.join(work, slug)
        os.makedirs(d, exist_ok=True)
        tools.append({"case": case, "label": label, "argv": argv, "stdin": stdin,
                      "stdout": stdout, "kind": kind, "dir": d, "cwd": cwd or d,
                      "slug": slug})

    answers = {
        "one": ["*", literal, "", ""],
        "decode": [""],
        "mask": ["*" + literal + "*", "", ""],
        "all": ["*", literal, "", ""],
        "heavy": ["*", "", ""],
        "largest": ["*", literal, "", ""],
        "start": ["*", literal, "", ""],
        "algorithms": ["*", literal, "", ""],
    }
    for case, lines in answers.items():
        if case not in only:
            continue
        path = os.path.join(work, "answers-%s.txt" % case)
        with open(path, "w") as f:
            f.write("".join(x + "\n" for x in lines))
        answers[case] = path
    listfile = os.path.join(work, "corpus.lst")
    with open(listfile, "w") as f:
        f.write("".join(p + "\n" for p in files))

    q = "Quorvendalis"
    add("one", q, [exe, listfile], stdin=answers.get("one"), kind="quorvendalis")
    # The run in turn right beside it, so that both meet the memory in the
    # same state; rounds alternate which of them goes first.
    if baseline:
        add("one", IN_TURN, [baseline, listfile], stdin=answers.get("one"), kind="quorvendalis")
    add("one", "zgrep -F", ["zgrep", "-h", "-F", literal] + files)
    add("one", "rg -z -F -j1", ["rg", "--no-config", "-z", "-F", "-I", "-N", "-j1", literal]
        + files)
    add("one", "rg -z -F", ["rg", "--no-config", "-z", "-F", "-I", "-N", literal] + files)
    add("one", "ugrep -z -F -J1", ["ugrep", "-z", "-F", "-h", "-J1", literal] + files)
    add("one", "ugrep -z -F", ["ugrep", "-z", "-F", "-h", literal] + files)
    add("decode", q, [exe, listfile], stdin=answers.get("decode"), kind="quorvendalis")
    add("decode", "gzip -dc", ["gzip", "-dc"] + files, stdout=os.devnull, kind="decode")
    add("decode", "pigz -dc", ["pigz", "-dc"] + files, stdout=os.devnull, kind="decode")
    add("mask", q, [exe, listfile], stdin=answers.get("mask"), kind="quorvendalis")
    add("mask", "zgrep -i -F", ["zgrep", "-h", "-i", "-F", literal] + files)
    # The threaded peers get the directory when the files are too many for one
    # command line; there it holds nothing else.
    where = [os.path.dirname(files[0])] if even else files
    add("all", PARALLEL, [front, "--exe", exe, listfile], stdin=answers.get("all"), kind="quorvendalis")
    add("all", q, [exe, listfile], stdin=answers.get("all"), kind="quorvendalis")
    # The front end of the earlier commit, where it was built beside its program.
    before = os.path.join(os.path.dirname(baseline), PARALLEL) if baseline else ""
    if before and os.access(before, os.X_OK):
        add("all", PARALLEL_BEFORE, [before, "--exe", baseline, listfile], stdin=answers.get("all"),
            kind="quorvendalis")
    if not even and len(files) > 1:
        # No split can beat the largest file searched alone.
        largest = max(files, key=os.path.getsize)
        with open(os.path.join(work, "largest.lst"), "w") as f:
            f.write(largest + "\n")
        add("all", LARGEST, [exe, os.path.join(work, "largest.lst")], stdin=answers.get("all"),
            kind="largest")
    add("all", "rg -z -F", ["rg", "--no-config", "-z", "-F", "-I", "-N", literal] + where)
    add("all", "ugrep -z -F", ["ugrep", "-z", "-F", "-h", "-r", literal] + where)
    add("algorithms", ALGORITHMS, [front, "--exe", exe, "--algorithms", "all", listfile],
        stdin=answers.get("algorithms"), kind="quorvendalis")
    add("algorithms", PARALLEL, [front, "--exe", exe, listfile], stdin=answers.get("algorithms"),
        kind="quorvendalis")
    # Every line a hit: the merge of the parallel search carries all of them.
    add("heavy", q, [exe, listfile], stdin=answers.get("heavy"), kind="quorvendalis")
    add("heavy", PARALLEL, [front, "--exe", exe, listfile], stdin=answers.get("heavy"),
        kind="quorvendalis")
    # The largest file alone, against the same search in turn (a build from before
    # the scan beside the decoder, given with --baseline) and against ugrep.
    if "largest" in only:
        biggest = max(files, key=os.path.getsize)
        one_file = os.path.join(work, "largest-file.lst")
        with open(one_file, "w") as f:
            f.write(biggest + "\n")
        add("largest", q, [exe, one_file], stdin=answers.get("largest"), kind="largest")
        if baseline:
            add("largest", IN_TURN, [baseline, one_file], stdin=answers.get("largest"),
                kind="largest")
        add("largest", "ugrep -z -F", ["ugrep", "-z", "-F", "-h", literal, biggest])
    # The front end's start, from its exec to its first shard, on a list long
    # enough that reading and planning it count.
    start_list = os.path.join(work, "start.lst")
    with open(start_list, "w") as f:
        f.write("".join(p + "\n" for p in files[:START_FILES]))
    add("start", PARALLEL, [front, "--exe", exe, start_list], stdin=answers.get("start"),
        kind="start")
    if before and os.access(before, os.X_OK):
        add("start", PARALLEL_BEFORE, [before, "--exe", baseline, start_list],
            stdin=answers.get("start"), kind="start")
    # One argument alone would make a search run: the level is given twice.
    add("compress", q + " -6", [exe, "-6", "-6"], stdin=comp_in, kind="compress")
    add("compress", "gzip -6", ["gzip", "-6"], stdin=comp_in, kind="compress")
    return tools


def perf_record(data, argv):
    """argv run under perf record of the start events, into the file data."""
    return ["perf", "record", "--no-inherit", "-q", "-o", data] + START_EVENTS + ["--"] + argv


def start_seconds(data):
    """Seconds from the front end's exec to its first child process, from perf's record."""
    script = subprocess.run(["perf", "script", "-i", data, "-F", "pid,time,event,trace", "--ns"],
                            capture_output=True, check=True).stdout.decode("utf-8", "replace")
    front = exec_at = None
    for line in script.splitlines():
        m = re.match(r"\s*(\d+)\s+([\d.]+):\s+(\S+):(.*)", line)
        if not m:
            continue
        pid, at, event, rest = int(m.group(1)), float(m.group(2)), m.group(3), m.group(4)
        if event == "sched:sched_process_exec" and front is None:
            front, exec_at = pid, at
        elif event == "task:task_newtask" and pid == front:
            flags = re.search(r"clone_flags=([0-9a-fA-F]+)", rest)
            if flags and not int(flags.group(1), 16) & CLONE_THREAD:
                return at - exec_at
    raise Mismatch("perf recorded no shard started by the front end")


def perf_problem():
    """Why perf cannot record the start events here, or None."""
    if shutil.which("perf") is None:
        return "perf is not installed"
    try:
        p = subprocess.run(perf_record(os.devnull, ["true"]), capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "perf record failed: %s" % e
    if p.returncode != 0:
        err = p.stderr.decode("utf-8", "replace").strip().splitlines()
        return "perf record cannot trace the kernel's task events here (%s)" % (
            err[0] if err else "status %d" % p.returncode)
    return None


def run_once(t, env):
    """Runs one tool; returns (wall, cpu, maxrss_kib, exit code, stdout path, start
    seconds or None)."""
    out = t["stdout"]
    if out == "file":
        out = os.path.join(t["dir"], "stdout")
    for name in os.listdir(t["cwd"]):
        if name.startswith("Quorvendalis.hits."):
            os.remove(os.path.join(t["cwd"], name))
    fin = open(t["stdin"], "rb") if t["stdin"] else subprocess.DEVNULL
    # A child forked from this process would count the interpreter's pages in its own
    # peak memory, so the peak is taken by GNU time, which is small, when it is there.
    rss_file = os.path.join(t["dir"], "maxrss")
    argv = t["argv"]
    perf_data = os.path.join(t["dir"], "perf.data")
    if t["kind"] == "start":
        # perf records the events in the kernel as they happen, far more cheaply
        # than strace's stops; its own start precedes the front end's exec.
        argv = perf_record(perf_data, argv)
    elif os.path.exists(GNU_TIME):
        argv = [GNU_TIME, "-f", "%M", "-o", rss_file, "--"] + argv
    with open(out, "wb") as fout, open(os.path.join(t["dir"], "stderr"), "wb") as ferr:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=ferr,
                             cwd=t["cwd"], env=env)
        _, status, ru = os.wait4(p.pid, 0)
        t1 = time.perf_counter()
        p.returncode = os.waitstatus_to_exitcode(status)
    if fin is not subprocess.DEVNULL:
        fin.close()
    rss = ru.ru_maxrss
    start = None
    if t["kind"] == "start":
        if p.returncode == 0:
            start = start_seconds(perf_data)
    elif argv is not t["argv"]:
        with open(rss_file) as f:
            last = f.read().split()
        if p.returncode == 0 and last:
            rss = int(last[-1])
    return t1 - t0, ru.ru_utime + ru.ru_stime, rss, p.returncode, out, start


# ---------------------------------------------------------------------------
# What each run found

def q_hits(t, stdout):
    """Hit lines from the hit file, checked against the console copy."""
    with open(os.path.join(t["cwd"], "Quorvendalis.hits.pattern1.html"), "rb") as f:
        data = f.read()
    if len(data) < HEADER_BYTES or data[HEADER_BYTES - 7:HEADER_BYTES] != b"<pre>\r\n":
        raise Mismatch("%s: hit file has no %d-byte header" % (t["label"], HEADER_BYTES))
    body = data[HEADER_BYTES:]
    if body:
        if not body.endswith(FOOTER):
            raise Mismatch("%s: hit file has hits but no footer" % t["label"])
        body = body[:-len(FOOTER)]
    lines = body.split(b"\n")
    if lines[-1] != b"":
        raise Mismatch("%s: last hit line in the hit file has no line feed" % t["label"])
    lines.pop()
    with open(stdout, "rb") as f:
        console = f.read()
    shown = []
    for ln in console.split(b"\n"):
        m = HIT_PREFIX.match(ln)
        if m:
            shown.append(ln[m.end():])
    if shown != lines:
        raise Mismatch("%s: %d hit lines on the console, %d in the hit file, or in another "
                       "order" % (t["label"], len(shown), len(lines)))
    return lines


def q_console_checks(t, stdout, raw_total):
    with open(stdout, "rb") as f:
        console = f.read()
    if b"Quorvendalis: Done successfully." not in console:
        raise Mismatch("%s: no success line on the console" % t["label"])
    sizes = re.findall(rb"Quorvendalis decoded buffer size: ([\d,]+)", console)
    got = sum(int(s.replace(b",", b"")) for s in sizes)
    if got != raw_total:
        raise Mismatch("%s: decoded %d bytes, the corpus holds %d" % (t["label"], got,
                                                                      raw_total))


def grep_hits(stdout):
    with open(stdout, "rb") as f:
        lines = f.read().split(b"\n")
    if lines[-1] != b"":
        raise Mismatch("output does not end with a line feed")
    lines.pop()
    return lines


def gunzip_all(data):
    out = []
    while data:
        d = zlib.decompressobj(31)
        out.append(d.decompress(data))
        if not d.eof:
            raise Mismatch("gzip stream cut short")
        data = d.unused_data
    return b"".join(out)


def show_diff(a_name, a, b_name, b):
    ca, cb = {}, {}
    for x in a:
        ca[x] = ca.get(x, 0) + 1
    for x in b:
        cb[x] = cb.get(x, 0) + 1
    only_a = [x for x in ca if ca[x] > cb.get(x, 0)]
    only_b = [x for x in cb if cb[x] > ca.get(x, 0)]
    msg = ["%s found %d lines, %s found %d" % (a_name, len(a), b_name, len(b))]
    for name, xs in ((a_name, only_a), (b_name, only_b)):
        msg.append("  %d lines only (or more often) in %s%s" % (len(xs), name,
                                                               ", e.g.:" if xs else ""))
        for x in xs[:5]:
            msg.append("    %r" % x[:200])
    return "\n".join(msg)


def lines_with(data, needle, fold):
    """Every line of data (CR kept, LF dropped) that holds needle."""
    hay = data.lower() if fold else data
    out = []
    pos = hay.find(needle)
    while pos >= 0:
        start = data.rfind(b"\n", 0, pos) + 1
        end = data.find(b"\n", pos)
        if end < 0:
            end = len(data)
        out.append(data[start:end])
        pos = hay.find(needle, end)
    return out


def searched(line):
    """Whether Quorvendalis searches the line: at most 960 bytes, no markup."""
    return len(line) <= 960 and b"<" not in line and b">" not in line


def reference_hits(corpus, manifest, cases):
    """The hit lines of each search case, found here from the corpus itself:
    those of every line (the peers') and those of the lines Quorvendalis
    searches. On the generated corpus they are the same; on real text the
    peers find the literal on long lines and lines with markup too."""
    literal = manifest["params"]["literal"].encode()
    ref = {c: [] for c in cases if c in ("one", "all", "mask", "heavy", "start", "algorithms")}
    for i, x in enumerate(manifest["files"]):
        wanted = [c for c in ref if c != "start" or i < START_FILES]
        if not wanted:
            continue
        with open(os.path.join(corpus, x["name"]), "rb") as f:
            data = gunzip_all(f.read())
        for c in wanted:
            if c == "heavy":
                ref[c] += [ln for ln in data.split(b"\n")[:-1] if searched(ln)]
            else:
                ref[c] += lines_with(data, literal, c == "mask")
    peers = {}
    for c, lines in ref.items():
        lines.sort()
        peers[c] = lines
        ref[c] = [ln for ln in lines if searched(ln)]
        if ref[c] != lines and not manifest["params"].get("real"):
            raise Mismatch("the corpus has lines with the literal that are longer than 960 "
                           "bytes or hold markup bytes; regenerate it")
    return ref, peers


class Checker:
    def __init__(self, corpus, manifest, cases):
        self.m = manifest
        self.ref, self.peers = reference_hits(corpus, manifest, cases)
        self.counts = {}   # slug -> hit count
        self.sizes = {}    # slug -> output size
        self.largest = {}  # the hit lines of the first run of the largest file
        tot = manifest["totals"]
        for c, want in (("one", tot["hits_exact"]), ("mask", tot["hits_nocase"])):
            if c in self.peers and len(self.peers[c]) != want:
                raise Mismatch("the corpus has %d lines for case %s, its manifest says %d"
                               % (len(self.peers[c]), c, want))

    def expected(self, case):
        return len(self.ref[case])

    def check(self, t, code, stdout):
        if code != 0:
            with open(os.path.join(t["dir"], "stderr"), "rb") as f:
                err = f.read()[-2000:].decode("utf-8", "replace")
            raise Mismatch("%s (%s) exited with %d\n%s" % (t["label"], t["case"], code, err))
        kind = t["kind"]
        if kind == "largest":
            with open(stdout, "rb") as f:
                if b"Quorvendalis: Done successfully." not in f.read():
                    raise Mismatch("%s: no success line on the console" % t["label"])
            if t["case"] == "largest":
                lines = sorted(q_hits(t, stdout))
                first = self.largest.setdefault("hits", lines)
                if lines != first:
                    raise Mismatch("%s found other hit lines than the other run of the "
                                   "largest file" % t["label"])
            return
        if kind == "quorvendalis":
            q_console_checks(t, stdout, self.m["totals"]["raw_bytes"])
        if kind == "start":
            q_console_checks(t, stdout,
                             sum(x["raw_bytes"] for x in self.m["files"][:START_FILES]))
        if kind == "compress":
            with open(stdout, "rb") as f:
                data = f.read()
            with open(t["stdin"], "rb") as f:
                plain = f.read()
            if gunzip_all(data) != plain:
                raise Mismatch("%s: output does not decompress to its input" % t["label"])
            self.sizes[t["slug"]] = len(data)
            return
        if t["case"] not in self.ref:
            return
        ours = kind in ("quorvendalis", "start")
        lines = q_hits(t, stdout) if ours else grep_hits(stdout)
        lines.sort()
        self.counts[t["slug"]] = len(lines)
        want = (self.ref if ours else self.peers)[t["case"]]
        if lines != want:
            raise Mismatch("%s (%s) found other hit lines than the corpus holds\n%s" % (
                t["label"], t["case"], show_diff("the corpus", want, t["label"], lines)))


# ---------------------------------------------------------------------------
# Summary

def summarise(tools, samples, checker):
    rows = []
    for t in tools:
        s = samples[t["slug"]]
        rows.append({
            "case": t["case"], "label": t["label"], "slug": t["slug"],
            "wall": statistics.median(x[0] for x in s),
            "cpu": statistics.median(x[1] for x in s),
            "rss_mib": max(x[2] for x in s) / 1024.0,
            "runs": len(s),
            "hits": checker.counts.get(t["slug"]),
            "out_bytes": checker.sizes.get(t["slug"]),
        })
        if t["kind"] == "start":
            rows[-1]["start_ms"] = statistics.median(x[3] for x in s) * 1000.0
    q = {r["case"]: r for r in rows if r["label"] in ("Quorvendalis", "Quorvendalis -6")}
    q.update({r["case"]: r for r in rows if r["label"] == PARALLEL})
    for r in rows:
        qr = q.get(r["case"])
        r["wall_ratio"] = qr["wall"] / r["wall"] if qr and r["wall"] > 0 else None
        r["cpu_ratio"] = qr["cpu"] / r["cpu"] if qr and r["cpu"] > 0 else None
    return rows


def targets(rows, files, real=False):
    by = {(r["case"], r["label"]): r for r in rows}
    out = []

    def ratio(case, peer, what, limit, text, q="Quorvendalis"):
        qr = by.get((case, q))
        pr = by.get((case, peer))
        if not qr or not pr:
            return
        v = qr[what] / pr[what]
        out.append({"target": text, "value": v, "limit": limit, "met": v <= limit})

    ratio("algorithms", PARALLEL, "wall", 3.0, "all five algorithms, one round: wall / one algorithm",
          ALGORITHMS)
    if real:
        real_targets(ratio, files)
        return common_targets(by, rows, files, out)
    ratio("one", "zgrep -F", "wall", 0.42, "one set: wall / zgrep -F")
    ratio("one", "ugrep -z -F -J1", "wall", 0.75, "one set: wall / ugrep -z -F -J1")
    for r in rows:
        if r["case"] == "one" and r["label"] not in ("Quorvendalis", IN_TURN):
            ratio("one", r["label"], "cpu", 0.75, "one set: CPU / %s" % r["label"])
    ratio("one", IN_TURN, "cpu", 1.05, "one set: CPU / the same search in turn")
    ratio("largest", IN_TURN, "wall", 0.65, "largest file alone: wall / the same search in turn")
    ratio("largest", "ugrep -z -F", "wall", 0.65, "largest file alone: wall / ugrep -z -F")
    ratio("heavy", "Quorvendalis", "wall", 0.5, "mask * alone, all cores: wall / serial run", PARALLEL)
    qh = by.get(("heavy", "Quorvendalis"))
    ph = by.get(("heavy", PARALLEL))
    if qh and ph:
        limit = qh["rss_mib"] + 64
        out.append({"target": "mask * alone, all cores: peak MiB (serial run + 64 MiB)",
                    "value": ph["rss_mib"], "limit": limit, "met": ph["rss_mib"] <= limit})
    ratio("decode", "gzip -dc", "wall", 0.3, "decode only: wall / gzip -dc")
    ratio("mask", "zgrep -i -F", "wall", 0.35, "mask only: wall / zgrep -i -F")
    # The targets of the parallel search depend on the corpus: files of even
    # size, many small files, or the usual corpus with its one large file.
    if files >= 20000:
        ratio("all", "ugrep -z -F", "wall", 0.75, "all cores, %d small files: wall / ugrep -z -F" % files, PARALLEL)
    elif files and files <= 8:
        # The compiled front end's own limit, then the one with the scan
        # beside the decoder.
        ratio("all", "ugrep -z -F", "wall", 1.0, "all cores, %d even files: wall / ugrep -z -F" % files, PARALLEL)
        ratio("all", "ugrep -z -F", "wall", 0.7, "all cores, %d even files: wall / ugrep -z -F" % files, PARALLEL)
    elif files:
        ratio("all", "ugrep -z -F", "wall", 0.95, "all cores, %d even files: wall / ugrep -z -F" % files, PARALLEL)
        ratio("all", "rg -z -F", "wall", 0.7, "all cores, %d even files: wall / rg -z -F" % files, PARALLEL)
        ratio("all", "ugrep -z -F", "wall", 0.7, "all cores, %d even files: wall / ugrep -z -F" % files, PARALLEL)
        ratio("all", "rg -z -F", "wall", 0.5, "all cores, %d even files: wall / rg -z -F" % files, PARALLEL)
    else:
        ratio("all", LARGEST, "wall", 1.15, "all cores: wall / serial run of the largest file", PARALLEL)
    return common_targets(by, rows, files, out)


def real_targets(ratio, files):
    """The targets on the real text of bench/real_corpus.py."""
    if files >= 20000:
        ratio("all", "ugrep -z -F", "wall", 0.70,
              "real text, all cores, %d small files: wall / ugrep -z -F" % files, PARALLEL)
    elif files and files <= 8:
        ratio("all", "ugrep -z -F", "wall", 0.80,
              "real text, all cores, %d files: wall / ugrep -z -F" % files, PARALLEL)
    elif files:
        ratio("all", "ugrep -z -F", "wall", 0.85,
              "real text, all cores, %d files: wall / ugrep -z -F" % files, PARALLEL)
        ratio("all", "rg -z -F", "wall", 0.60,
              "real text, all cores, %d files: wall / rg -z -F" % files, PARALLEL)
    else:
        # One file of 90 MiB: the serial program, its scan over several
        # threads, against ugrep on as many.
        ratio("one", "ugrep -z -F", "wall", 0.60, "real text, one file: wall / ugrep -z -F")
        ratio("one", "ugrep -z -F -J1", "cpu", 1.15, "real text, one file: CPU / ugrep -z -F -J1")
        ratio("all", "ugrep -z -F", "wall", 0.60,
              "real text, one file, all cores: wall / ugrep -z -F", PARALLEL)


def common_targets(by, rows, files, out):
    """The targets of every corpus: the start, the compressor, peak memory."""
    for label, whose in ((PARALLEL, ""), (PARALLEL_BEFORE, ", baseline")):
        qs = by.get(("start", label))
        if qs:
            out.append({"target": "first shard, ms after the front end's exec (%d files%s)"
                        % (min(files or START_FILES, START_FILES), whose), "value": qs["start_ms"],
                        "limit": START_LIMIT_MS, "met": qs["start_ms"] <= START_LIMIT_MS})
    qc = by.get(("compress", "Quorvendalis -6"))
    gc = by.get(("compress", "gzip -6"))
    if qc and gc:
        v = qc["wall"] / gc["wall"]
        out.append({"target": "compressor -6: wall / gzip -6", "value": v, "limit": 1.0,
                    "met": v <= 1.0})
        if qc["out_bytes"] and gc["out_bytes"]:
            v = qc["out_bytes"] / gc["out_bytes"]
            out.append({"target": "compressor -6: size / gzip -6 size", "value": v,
                        "limit": 1.01, "met": abs(v - 1.0) <= 0.01})
    # The start case runs under perf, whose own memory would count.
    peak = max((r["rss_mib"] for r in rows if r["label"].startswith("Quorvendalis")
                and r["case"] not in ("heavy", "start")), default=None)
    if peak is not None:
        limit = (DECODE_BUFFER + MEMORY_SLACK) / 1048576.0
        out.append({"target": "peak memory, MiB (decode buffer + 16 MiB)", "value": peak,
                    "limit": limit, "met": peak <= limit})
    return out


def fmt_ratio(x):
    return "-" if x is None else "%.2f" % x


def table_md(rows, tg, meta):
    L = []
    L.append("| case | tool | wall s | CPU s | peak MiB | Q wall / tool | Q CPU / tool |")
    L.append("|---|---|--:|--:|--:|--:|--:|")
    # The start case times perf with the front end under it: its figure is
    # the one of its target, below.
    for r in (r for r in rows if r["case"] != "start"):
        L.append("| %s | %s | %.3f | %.3f | %.1f | %s | %s |" % (
            r["case"], "`%s`" % r["label"], r["wall"], r["cpu"], r["rss_mib"],
            fmt_ratio(r["wall_ratio"]), fmt_ratio(r["cpu_ratio"])))
    L.append("")
    L.append("| target | measured | limit | verdict |")
    L.append("|---|--:|--:|---|")
    for x in tg:
        if x["limit"] > 10:
            L.append("| %s | %.1f | %.1f | %s |" % (x["target"], x["value"], x["limit"],
                                                    "met" if x["met"] else "**missed**"))
        else:
            L.append("| %s | %.3f | %.2f | %s |" % (x["target"], x["value"], x["limit"],
                                                    "met" if x["met"] else "**missed**"))
    L.append("")
    L.append(meta)
    return "\n".join(L) + "\n"


def write_chart_data(rows, samples, out):
    # The start case's figure is in milliseconds, beside the seconds of the chart.
    for case in CASES:
        rs = [r for r in rows if r["case"] == case and case != "start"]
        if not rs:
            continue
        with open(os.path.join(out, "chart-%s.dat" % case), "w") as f:
            f.write("# tool, median wall and CPU, then the fastest and slowest round of each\n")
            for r in rs:
                s = samples[r["slug"]]
                f.write('"%s" %.4f %.4f %.4f %.4f %.4f %.4f\n' % (
                    r["label"].replace("Quorvendalis", "Q"), r["wall"], r["cpu"],
                    min(x[0] for x in s), max(x[0] for x in s),
                    min(x[1] for x in s), max(x[1] for x in s)))


# ---------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--cases", default="one,decode,mask,compress,all")
    ap.add_argument("--baseline", default="", help="the program built from an earlier commit")
    ap.add_argument("--front", default=None, help="Quorvendalis-parallel; by default the one beside --exe")
    a = ap.parse_args()
    only = [c for c in a.cases.split(",") if c]
    for c in only:
        if c not in CASES:
            sys.exit("compare: unknown case %s (known: %s)" % (c, ", ".join(CASES)))
    with open(os.path.join(a.corpus, "manifest.json")) as f:
        manifest = json.load(f)
    literal = manifest["params"]["literal"]
    files = [os.path.abspath(os.path.join(a.corpus, x["name"])) for x in manifest["files"]]
    exe = os.path.abspath(a.exe)
    work = os.path.join(a.out, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    even = manifest["params"].get("files", 0)
    baseline = os.path.abspath(a.baseline) if a.baseline else ""
    front = a.front or os.path.join(os.path.dirname(exe), PARALLEL)
    tools = tool_table(exe, os.path.abspath(front), a.corpus, files, literal, work, only, even,
                       baseline)
    env = dict(os.environ, LC_ALL="C")
    env.pop("GREP_OPTIONS", None)
    env.pop("RIPGREP_CONFIG_PATH", None)
    env.pop("UGREP_OPTIONS", None)
    skipped = ""
    if "start" in only:
        problem = perf_problem()
        if problem:
            skipped = " Case start skipped: %s." % problem
            print("compare: case start skipped: %s" % problem, file=sys.stderr)
            tools = [t for t in tools if t["case"] != "start"]

    # The corpus into the page cache, so that no tool pays for the disk.
    for p in files + [os.path.join(a.corpus, "compress-input.txt")]:
        with open(p, "rb") as f:
            while f.read(1 << 22):
                pass

    try:
        checker = Checker(a.corpus, manifest, only)
    except Mismatch as e:
        sys.exit("compare: %s" % e)
    samples = {t["slug"]: [] for t in tools}
    total = a.warmup + a.rounds
    for rnd in range(total):
        k = rnd % max(1, len(tools))
        order = tools[k:] + tools[:k]
        # A run meets the memory as the one before it left it: every other
        # round goes backwards, so that neighbours take turns going first.
        if rnd % 2 == 1:
            order.reverse()
        timed = rnd >= a.warmup
        line = []
        for t in order:
            try:
                wall, cpu, rss, code, stdout, start = run_once(t, env)
            except Mismatch as e:
                print("\ncompare: FAILED in round %d: %s" % (rnd + 1, e), file=sys.stderr)
                print("compare: outputs kept in %s" % t["dir"], file=sys.stderr)
                sys.exit(2)
            try:
                checker.check(t, code, stdout)
            except Mismatch as e:
                print("\ncompare: FAILED CHECK in round %d:\n%s" % (rnd + 1, e), file=sys.stderr)
                print("compare: outputs kept in %s" % t["dir"], file=sys.stderr)
                sys.exit(2)
            if timed:
                samples[t["slug"]].append((wall, cpu, rss) if start is None
                                          else (wall, cpu, rss, start))
            if start is None:
                line.append("%s %.2fs" % (t["label"], wall))
            else:
                line.append("%s first shard %.1f ms" % (t["label"], start * 1000.0))
        print("round %d/%d%s: %s" % (rnd + 1, total, "" if timed else " (warm-up)",
                                     ", ".join(line)), flush=True)

    rows = summarise(tools, samples, checker)
    real = manifest["params"].get("real", False)
    tg = targets(rows, even, real)
    tot = manifest["totals"]
    source = ""
    if real:
        source = ("real text (bench/real_corpus.py --layout %s: the C headers of %s), "
                  "of whose hit lines Quorvendalis searches %d (%d in any case), the others "
                  "being longer than 960 bytes or holding markup; "
                  % (manifest["params"]["layout"], ", ".join(manifest["params"]["packages"]),
                     tot["hits_searched"], tot["hits_nocase_searched"]))
    meta = ("Corpus: %s%d files, %.1f MiB of text in %.1f MiB of gzip, %d lines, %d hit lines "
            "for the literal `%s` (%d in any case); compressor input %.1f MiB. "
            "Medians of %d rounds; CPU is user + sys of the process tree; peak memory is the "
            "largest resident set of one process.%s" % (
                source, len(files), tot["raw_bytes"] / 1048576.0, tot["gz_bytes"] / 1048576.0,
                tot["lines"], tot["hits_exact"], literal, tot["hits_nocase"],
                manifest["compress_input"]["raw_bytes"] / 1048576.0, a.rounds, skipped))
    md = table_md(rows, tg, meta)
    with open(os.path.join(a.out, "table.md"), "w") as f:
        f.write(md)
    write_chart_data(rows, samples, a.out)
    with open(os.path.join(a.out, "results.json"), "w") as f:
        json.dump({"rows": rows, "targets": tg, "samples": samples,
                   "corpus": manifest["params"], "totals": tot}, f, indent=1)
    print()
    print(md)
    print("compare: the hit lines of every tool agree (%s)" % ", ".join(
        "%s: %d" % (c, checker.expected(c)) for c in ("one", "all", "mask", "heavy", "start")
        if c in only))


if __name__ == "__main__":
    main()
