#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Deterministic benchmark corpus for Quorvendalis and the tools it is compared with.

    gen_corpus.py --out DIR [--mb 256] [--seed 1] [--literal timeout] [--files N] [--jobs N]

Writes into DIR a set of gzip files (log-like and prose lines of mixed lengths, a few
lines over 960 bytes, CRLF files, UTF-8 prose, one file of two gzip members), the plain
text `compress-input.txt` for the compressor measurement, and `manifest.json`, which
lists the files with their line and hit counts. With --files N the text is
instead N gzip files of equal size in DIR/files, for runs spread over many cores.

The literal is planted on about 0.1 % of the lines, in the cases "timeout", "Timeout"
and "TIMEOUT" (mostly the first). It is planted only on lines of at most 960 bytes
(a carriage return counted) that hold neither '<' nor '>', and it occurs nowhere else
in any letter case. So a line search for the literal finds the same lines whether or
not it skips long lines and lines with markup bytes, and the manifest knows how many
lines each search must find.

The same seed and size give the same text on every machine (the compressed bytes may
differ with the zlib version). A run into a directory whose manifest already has the
same parameters (and was made by this very script) does nothing.
"""

import argparse
import hashlib
import json
import os
import random
import sys
import zlib
from concurrent.futures import ProcessPoolExecutor

GENERATOR_VERSION = 3
MIB = 1 << 20
MAX_FILE = 90 * MIB          # the largest file nearly fills the 96 MiB decode buffer
LINE_LIMIT = 960             # longest line the program searches
PLANT_RATE = 0.001           # about 0.1 % of the lines carry the literal

# ---------------------------------------------------------------------------
# Word material. Nothing here contains the literal in any case; every line is
# checked for that anyway before it is written.

WORDS = """the of and to in is was for on that with as by at from this be are it or an
which have not but had his they were their been has more one all would there when
who will she its into no out up can only some other than then also time them over
such these first new any may after most made where through back years much before
good well great down should way even because each people just those how too here
state world still between own while last might never under same another know part
against upon during without again place around however small found house number
course since though water early every kind far system least order point hand side
quite rather city light field strong river voice paper window letter evening winter
summer harbour garden market bridge lantern silver copper engine signal ledger
orchard meadow thunder ember candle compass anchor canyon marble willow sparrow
falcon granite velvet pebble cinder timber tide timer timeline times outer output
outlook without throughout meantime sometimes daytime lifetime timed timing outset
""".split()

UTF8_WORDS = """naïve café Größe straße façade déjà coöperate señor niño año
Ελληνικά λόγος θάλασσα русский язык город мир 日本語 東京 漢字 中文 한국어 서울
😀 🙂 🚀 ✓ → ≤ ≥ € £ ¥ © ® ° ½ µ Ωmega ångström smörgåsbord fjörður Þingvellir
""".split()

LEVELS = ["INFO"] * 12 + ["DEBUG"] * 6 + ["WARN"] * 3 + ["ERROR"] * 2 + ["TRACE"]
COMPONENTS = ["http", "db.pool", "cache", "scheduler", "auth", "worker", "queue",
              "storage", "gateway", "mailer", "search", "metrics", "billing"]
METHODS = ["GET", "GET", "GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"]
PATHS = ["/api/v1/items", "/api/v1/users", "/api/v2/orders", "/static/app.js",
         "/health", "/login", "/api/v1/search", "/metrics", "/download/report"]
STATUSES = [200] * 20 + [201, 204, 301, 302, 304, 400, 401, 403, 404, 404, 500, 502, 503]
HOSTS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]
KEYS = ["user", "tenant", "region", "shard", "attempt", "bytes", "latency_ms",
        "queue_depth", "retry", "batch", "cursor", "etag", "trace"]
MARKUP = ["<html>", "<br/>", "</div>", "-> next hop", "<redacted>", "a > b",
          "x < y", "=> forwarded", "<!-- note -->", "<script src=app.js>"]

# Messages that carry the literal; "{L}" is where it goes.
PLANTED_LOG = [
    "upstream {L} after {n} ms, retrying",
    "connection {L} to {host}:{port}",
    "request aborted: read {L} (limit {n} ms)",
    "lock wait {L} on table orders_{n}",
    "session {L}; user {n} logged out",
    "{L} waiting for worker {n} to drain",
    "health check {L} for {host}",
]
PLANTED_CASES = ["{lit}"] * 17 + ["{cap}"] * 2 + ["{up}"]


def hex_id(r, k):
    return "%0*x" % (k, r.getrandbits(4 * k))


class LineMaker:
    """Makes the lines of one file from its own random stream."""

    def __init__(self, seed, literal, crlf):
        self.r = random.Random(seed)
        self.literal = literal
        self.lit_lower = literal.lower()
        self.crlf = crlf
        self.clock = self.r.randrange(1_600_000_000, 1_700_000_000) * 1000
        self.stats = {"lines": 0, "hits_exact": 0, "hits_nocase": 0, "long": 0,
                      "markup": 0, "edge960": 0, "empty": 0}

    # -- pieces ---------------------------------------------------------
    def stamp(self):
        self.clock += self.r.randrange(1, 900)
        s, ms = divmod(self.clock, 1000)
        d, s = divmod(s, 86400)
        h, s = divmod(s, 3600)
        m, s = divmod(s, 60)
        return "2024-%02d-%02dT%02d:%02d:%02d.%03dZ" % (d % 12 + 1, d % 28 + 1, h, m, s, ms)

    def words(self, n, utf8=False):
        r = self.r
        if utf8:
            return " ".join(r.choice(UTF8_WORDS) if r.random() < 0.15 else r.choice(WORDS)
                            for _ in range(n))
        return " ".join(r.choices(WORDS, k=n))

    def kv(self, n):
        r = self.r
        return " ".join("%s=%s" % (r.choice(KEYS), r.randrange(0, 100000) if r.random() < 0.6
                                   else hex_id(r, 8)) for _ in range(n))

    def log_message(self):
        r = self.r
        x = r.random()
        if x < 0.45:
            return '%s %s%s/%d status=%d bytes=%d dur=%dms id=%s' % (
                r.choice(METHODS), r.choice(PATHS), "", r.randrange(1, 99999),
                r.choice(STATUSES), r.randrange(0, 200000), r.randrange(0, 3000),
                hex_id(r, 16))
        if x < 0.75:
            return self.words(r.randrange(3, 14)) + " " + self.kv(r.randrange(0, 6))
        if x < 0.9:
            return "job %s finished in %d ms: %s" % (hex_id(r, 12), r.randrange(1, 99999),
                                                   self.words(r.randrange(2, 30)))
        return "stack: " + " at ".join("%s.%s(%s.cpp:%d)" % (r.choice(COMPONENTS),
                                                             r.choice(WORDS), r.choice(WORDS),
                                                             r.randrange(1, 4000))
                                       for _ in range(r.randrange(2, 12)))

    def log_line(self):
        r = self.r
        return "%s %-5s [%s-%d] %s: %s" % (self.stamp(), r.choice(LEVELS), r.choice(HOSTS),
                                          r.randrange(1, 64), r.choice(COMPONENTS),
                                          self.log_message())

    def prose_line(self, utf8):
        r = self.r
        x = r.random()
        if x < 0.06:
            return ""
        if x < 0.5:
            n = r.randrange(3, 16)
        elif x < 0.9:
            n = r.randrange(16, 60)
        else:
            n = r.randrange(60, 140)
        s = self.words(n, utf8)
        return s[0].upper() + s[1:] + "."

    def long_line(self):
        r = self.r
        target = r.randrange(LINE_LIMIT + 1, 6000)
        parts = [self.stamp(), ' DEBUG payload={"rows":[']
        size = sum(map(len, parts))
        while size < target:
            p = '{"id":"%s","v":%d,"tag":"%s"},' % (hex_id(r, 10), r.randrange(0, 10**6),
                                                    r.choice(WORDS))
            parts.append(p)
            size += len(p)
        parts.append("]}")
        return "".join(parts)

    def planted(self, base_kind):
        r = self.r
        form = r.choice(PLANTED_CASES)
        lit = form.format(lit=self.literal, cap=self.literal.capitalize(),
                          up=self.literal.upper())
        if base_kind == "log":
            msg = r.choice(PLANTED_LOG).format(L=lit, n=r.randrange(1, 99999),
                                               host=r.choice(HOSTS),
                                               port=r.randrange(1024, 65535))
            line = "%s %-5s [%s-%d] %s: %s" % (self.stamp(), r.choice(["WARN", "ERROR"]),
                                              r.choice(HOSTS), r.randrange(1, 64),
                                              r.choice(COMPONENTS), msg)
            if r.random() < 0.3:
                line += " " + self.kv(r.randrange(1, 8))
        else:
            w = self.words(r.randrange(4, 40), base_kind == "utf8").split(" ")
            w.insert(r.randrange(0, len(w) + 1), lit)
            line = " ".join(w) + "."
        return line, lit == self.literal

    # -- one line -------------------------------------------------------
    def next_line(self, kind, plant_rate=PLANT_RATE):
        """Returns the line's text without its line end."""
        r = self.r
        st = self.stats
        st["lines"] += 1
        x = r.random()
        if x < plant_rate:
            line, exact = self.planted(kind)
            pad = LINE_LIMIT - len(line.encode()) - (1 if self.crlf else 0)
            if r.random() < 0.04 and pad > 1:   # now and then exactly at the limit
                line += " " + "." * (pad - 1)
                st["edge960"] += 1
            if len(line.encode()) + self.crlf > LINE_LIMIT or "<" in line or ">" in line:
                raise RuntimeError("planted line would not be a hit: " + line)
            st["hits_nocase"] += 1
            st["hits_exact"] += exact
            return line
        while True:
            y = r.random()
            if y < 0.0008:
                line = self.long_line()
            elif kind == "log":
                line = self.log_line()
                if r.random() < 0.02:
                    line += " " + r.choice(MARKUP)
            else:
                line = self.prose_line(kind == "utf8")
                if r.random() < 0.01:
                    line += " " + r.choice(MARKUP)
            if self.lit_lower not in line.lower():
                break
        if len(line.encode()) > LINE_LIMIT:
            st["long"] += 1
        if "<" in line or ">" in line:
            st["markup"] += 1
        if not line:
            st["empty"] += 1
        return line


def make_text(seed, kind, size, literal, crlf):
    """Text of about `size` bytes of complete lines; returns (bytes, stats)."""
    mk = LineMaker(seed, literal, crlf)
    eol = "\r\n" if crlf else "\n"
    out = []
    total = 0
    while total < size:
        if kind == "mixed":
            k = "log" if mk.r.random() < 0.6 else "prose"
        else:
            k = kind
        s = mk.next_line(k) + eol
        out.append(s)
        total += len(s.encode()) if k == "utf8" else len(s)
    data = "".join(out).encode("utf-8")
    if not data.endswith(b"\n"):
        raise RuntimeError("text must end with a line feed")
    return data, mk.stats


def gzip_member(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, 31)   # gzip wrapper, mtime 0
    return c.compress(data) + c.flush()


def plan(total_mb):
    """(name, kind, crlf, members, share) for a corpus of about total_mb MiB."""
    shares = [
        ("server-app.log", "log", False, 1, 0.34),
        ("gateway-access.log", "log", False, 1, 0.18),
        ("service-windows.log", "log", True, 1, 0.12),
        ("notes-utf8.txt", "utf8", False, 1, 0.10),
        ("handbook.txt", "prose", False, 1, 0.08),
        ("rotated-two-members.log", "mixed", False, 2, 0.08),
        ("batch-windows.txt", "mixed", True, 1, 0.06),
        ("tiny-worker.log", "log", False, 1, 0.04),
    ]
    files = []
    for name, kind, crlf, members, share in shares:
        size = max(int(total_mb * MIB * share), 64 * 1024)
        parts = -(-size // MAX_FILE)
        for p in range(parts):
            nm = name if parts == 1 else name.replace(".", "-%02d." % (p + 1), 1)
            files.append((nm + ".gz", kind, crlf, members, size // parts))
    return files


def even_plan(total_mb, count):
    """count files of one size in files/, mixed lines, every fourth with CRLF:
    a corpus that splits evenly over many cores."""
    size = max(total_mb * MIB // count, 1024)
    if size > MAX_FILE:
        sys.exit("gen_corpus: files of %d MiB do not fit the decode buffer" % (size // MIB))
    return [("files/even-%05d.log.gz" % (i + 1), "mixed", i % 4 == 3, 1, size) for i in range(count)]


def build_one(args):
    index, (name, kind, crlf, members, size), seed, literal, outdir = args
    blobs = []
    stats_all = {}
    raw = 0
    for m in range(members):
        data, st = make_text(seed * 1_000_003 + index * 101 + m, kind,
                             size // members, literal, crlf)
        raw += len(data)
        blobs.append(gzip_member(data))
        for k, v in st.items():
            stats_all[k] = stats_all.get(k, 0) + v
    tmp = os.path.join(outdir, name + ".part")
    with open(tmp, "wb") as f:
        for b in blobs:
            f.write(b)
    os.replace(tmp, os.path.join(outdir, name))
    return {"name": name, "kind": kind, "crlf": crlf, "members": members,
            "raw_bytes": raw, "gz_bytes": sum(map(len, blobs)), **stats_all}


def build_compress_input(seed, size, literal, outdir):
    data, _ = make_text(seed * 1_000_003 + 999_983, "mixed", size, literal, False)
    path = os.path.join(outdir, "compress-input.txt")
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)
    return {"name": "compress-input.txt", "raw_bytes": len(data)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True, help="directory to write the corpus into")
    ap.add_argument("--mb", type=int, default=256, help="corpus size in MiB (default 256)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--literal", default="timeout",
                    help="literal to plant (lower-case ASCII letters, default timeout)")
    ap.add_argument("--compress-mb", type=int, default=0,
                    help="size of compress-input.txt in MiB (default: corpus/8, 4 to 64)")
    ap.add_argument("--files", type=int, default=0,
                    help="that many files of equal size in files/ instead of the usual plan")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    a = ap.parse_args()
    if not a.literal.isascii() or not a.literal.isalpha() or a.literal != a.literal.lower():
        sys.exit("gen_corpus: the literal must be lower-case ASCII letters")
    if a.mb < 1:
        sys.exit("gen_corpus: --mb must be at least 1")
    cmb = a.compress_mb or min(64, max(4, a.mb // 8))
    with open(os.path.abspath(__file__), "rb") as f:
        source = hashlib.sha256(f.read()).hexdigest()[:16]
    params = {"version": GENERATOR_VERSION, "source": source, "mb": a.mb, "seed": a.seed,
              "literal": a.literal, "compress_mb": cmb}
    if a.files:
        params["files"] = a.files
    os.makedirs(a.out, exist_ok=True)
    mpath = os.path.join(a.out, "manifest.json")
    if os.path.exists(mpath):
        with open(mpath) as f:
            old = json.load(f)
        if old.get("params") == params and all(
                os.path.exists(os.path.join(a.out, x["name"]))
                for x in old["files"] + [old["compress_input"]]):
            print("gen_corpus: %s is up to date" % a.out)
            return
        os.remove(mpath)
    files = even_plan(a.mb, a.files) if a.files else plan(a.mb)
    if a.files:
        os.makedirs(os.path.join(a.out, "files"), exist_ok=True)
    jobs = [(i, f, a.seed, a.literal, a.out) for i, f in enumerate(files)]
    with ProcessPoolExecutor(max_workers=max(1, a.jobs)) as ex:
        fut_c = ex.submit(build_compress_input, a.seed, cmb * MIB, a.literal, a.out)
        done = list(ex.map(build_one, jobs, chunksize=max(1, len(jobs) // (8 * max(1, a.jobs)))))
        comp = fut_c.result()
    totals = {k: sum(d[k] for d in done) for k in
              ("raw_bytes", "gz_bytes", "lines", "hits_exact", "hits_nocase", "long",
               "markup", "edge960", "empty")}
    manifest = {"params": params, "files": done, "totals": totals, "compress_input": comp}
    with open(mpath + ".part", "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(mpath + ".part", mpath)
    print("gen_corpus: %d files, %.1f MiB of text (%.1f MiB gzip), %d lines, "
          "%d with '%s', %d with it in any case, %d over %d bytes"
          % (len(done), totals["raw_bytes"] / MIB, totals["gz_bytes"] / MIB, totals["lines"],
             totals["hits_exact"], a.literal, totals["hits_nocase"], totals["long"], LINE_LIMIT))


if __name__ == "__main__":
    main()
