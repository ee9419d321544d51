#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""A benchmark corpus of real text: the C headers that Debian's libc6-dev and
linux-libc-dev install, in gzip files.

    real_corpus.py --out DIR --layout one|8|32|20000 [--seed 1] [--literal timeout]

The headers are the regular files named *.h that `dpkg-query -L libc6-dev
linux-libc-dev` lists, read as they are installed here. They are written by
nobody who works on Quorvendalis and hold lines of about 33 bytes, `#define`
tables that compress to a tenth and declarations that compress to half.
The layouts:

- `one`:   one file of 90 MiB of text (it nearly fills the decode buffer);
- `8`:     8 files of 32 MiB in DIR/files;
- `32`:    32 files of 16 MiB in DIR/files;
- `20000`: 20,000 small files in DIR/files, each one header as it is
           installed, taken in turn from the shuffled headers.

A large file's text is whole headers one after the other, cut at the last
line end within its size. The headers are sorted by how well each compresses,
and file k of n takes its headers from the k-th of n overlapping stretches of
that order, shuffled anew on each pass over the stretch: the files have the
same size of text and sizes on disk up to half as large again as each other,
as real collections have. Every file is gzip -6 (zlib, one member, mtime 0).

The text is the same for the same seed, layout and package versions; the
manifest names the versions, and a run into a directory whose manifest has
the same parameters (and was made by this very script) does nothing. The
literal is not planted: the manifest counts the lines that hold it, all of
them (what ripgrep and ugrep find) and those that Quorvendalis searches (at
most 960 bytes, without '<' or '>'), and bench/compare checks each tool
against its own count. `compress-input.txt` (16 MiB of the same text) is the
compressor's input.
"""

import argparse
import hashlib
import json
import os
import random
import subprocess
import sys
import zlib
from concurrent.futures import ProcessPoolExecutor

CORPUS_VERSION = 1
MIB = 1 << 20
PACKAGES = ["libc6-dev", "linux-libc-dev"]
LINE_LIMIT = 960
LAYOUTS = {
    # name: (files, MiB of text each, where)
    "one": (1, 90, ""),
    "8": (8, 32, "files/"),
    "32": (32, 16, "files/"),
    "20000": (20000, 0, "files/"),
}
COMPRESS_INPUT = 16 * MIB


def package_versions():
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n"] + PACKAGES,
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("real_corpus: %s must be installed (apt-get install %s): %s"
                 % (" and ".join(PACKAGES), " ".join(PACKAGES), out.stderr.strip()))
    return sorted(out.stdout.split("\n")[:-1])


def header_paths():
    out = subprocess.run(["dpkg-query", "-L"] + PACKAGES, capture_output=True, text=True,
                         check=True).stdout
    seen = set()
    paths = []
    for p in sorted(set(out.split("\n"))):
        if not p.endswith(".h") or os.path.islink(p) or not os.path.isfile(p):
            continue
        real = os.path.realpath(p)
        if real not in seen:
            seen.add(real)
            paths.append(p)
    return paths


def read_headers(paths):
    """(path, text, ratio) of every header with text, sorted by how well it
    compresses, then by path."""
    out = []
    for p in paths:
        with open(p, "rb") as f:
            data = f.read()
        if not data:
            continue
        if not data.endswith(b"\n"):
            data += b"\n"
        ratio = len(zlib.compress(data, 6)) / len(data)
        out.append((round(ratio, 4), p, data))
    out.sort()
    return [(p, data, ratio) for ratio, p, data in out]


def stretch(headers, k, n):
    """The headers of file k of n: an eighth of the whole order's bytes, its
    start moving from the best compressing end to the worst."""
    total = sum(len(d) for _, d, _ in headers)
    span = total // 8 if n > 1 else total
    start = (total - span) * k // max(1, n - 1)
    chosen, at = [], 0
    for h in headers:
        if at + len(h[1]) > start and at < start + span:
            chosen.append(h)
        at += len(h[1])
    return chosen


def text_of(chosen, size, seed):
    """Whole headers from chosen, each pass in another order, cut at the last
    line end within size bytes."""
    r = random.Random(seed)
    parts, have = [], 0
    while have < size:
        order = list(chosen)
        r.shuffle(order)
        for _, data, _ in order:
            parts.append(data)
            have += len(data)
            if have >= size:
                break
    text = b"".join(parts)[:size]
    return text[:text.rfind(b"\n") + 1]


def gzip_member(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, 31)   # gzip wrapper, mtime 0
    return c.compress(data) + c.flush()


def counts(data, literal):
    lit = literal.encode()
    lines = data.split(b"\n")[:-1]
    st = {"lines": len(lines), "hits_exact": 0, "hits_searched": 0, "hits_nocase": 0,
          "hits_nocase_searched": 0, "long": 0, "markup": 0}
    for ln in lines:
        searched = len(ln) <= LINE_LIMIT and b"<" not in ln and b">" not in ln
        st["long"] += len(ln) > LINE_LIMIT
        st["markup"] += b"<" in ln or b">" in ln
        if lit in ln:
            st["hits_exact"] += 1
            st["hits_searched"] += searched
        if lit in ln.lower():
            st["hits_nocase"] += 1
            st["hits_nocase_searched"] += searched
    return st


def build_one(args):
    name, data, literal, outdir = args
    gz = gzip_member(data)
    path = os.path.join(outdir, name)
    with open(path + ".part", "wb") as f:
        f.write(gz)
    os.replace(path + ".part", path)
    return {"name": name, "raw_bytes": len(data), "gz_bytes": len(gz), **counts(data, literal)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True, help="directory to write the corpus into")
    ap.add_argument("--layout", required=True, choices=sorted(LAYOUTS))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--literal", default="timeout")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    a = ap.parse_args()
    count, mib, where = LAYOUTS[a.layout]
    with open(os.path.abspath(__file__), "rb") as f:
        source = hashlib.sha256(f.read()).hexdigest()[:16]
    params = {"version": CORPUS_VERSION, "source": source, "real": True,
              "packages": package_versions(), "layout": a.layout, "seed": a.seed,
              "literal": a.literal}
    if where:
        params["files"] = count
    os.makedirs(os.path.join(a.out, where), exist_ok=True)
    mpath = os.path.join(a.out, "manifest.json")
    if os.path.exists(mpath):
        with open(mpath) as f:
            old = json.load(f)
        if old.get("params") == params and all(
                os.path.exists(os.path.join(a.out, x["name"]))
                for x in old["files"] + [old["compress_input"]]):
            print("real_corpus: %s is up to date" % a.out)
            return
        os.remove(mpath)
    headers = read_headers(header_paths())
    if not headers:
        sys.exit("real_corpus: no headers of %s found" % " and ".join(PACKAGES))
    jobs = []
    if mib:
        for k in range(count):
            text = text_of(stretch(headers, k, count), mib * MIB, a.seed * 1_000_003 + k)
            jobs.append(("%sreal-%05d.h.gz" % (where, k + 1), text, a.literal, a.out))
    else:
        r = random.Random(a.seed)
        order = list(headers)
        for k in range(count):
            if k % len(order) == 0:
                r.shuffle(order)
            p, data, _ = order[k % len(order)]
            base = os.path.basename(p)[:-2]
            jobs.append(("%sreal-%05d-%s.h.gz" % (where, k + 1, base), data, a.literal, a.out))
    comp = text_of(headers, COMPRESS_INPUT, a.seed * 1_000_003 + 999_983)
    cpath = os.path.join(a.out, "compress-input.txt")
    with open(cpath + ".part", "wb") as f:
        f.write(comp)
    os.replace(cpath + ".part", cpath)
    with ProcessPoolExecutor(max_workers=max(1, a.jobs)) as ex:
        done = list(ex.map(build_one, jobs, chunksize=max(1, len(jobs) // (8 * max(1, a.jobs)))))
    keys = ("raw_bytes", "gz_bytes", "lines", "hits_exact", "hits_searched", "hits_nocase",
            "hits_nocase_searched", "long", "markup")
    totals = {k: sum(d[k] for d in done) for k in keys}
    manifest = {"params": params, "files": done, "totals": totals,
                "compress_input": {"name": "compress-input.txt", "raw_bytes": len(comp)}}
    with open(mpath + ".part", "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(mpath + ".part", mpath)
    gz = sorted(d["gz_bytes"] for d in done)
    print("real_corpus: %d files, %.1f MiB of text (%.1f MiB gzip, files of %.2f to %.2f MB), "
          "%d lines, %d with '%s' (%d of them searched by Quorvendalis), from %s"
          % (len(done), totals["raw_bytes"] / MIB, totals["gz_bytes"] / MIB, gz[0] / 1e6,
             gz[-1] / 1e6, totals["lines"], totals["hits_exact"], a.literal,
             totals["hits_searched"], ", ".join(params["packages"])))


if __name__ == "__main__":
    main()
