#!/usr/bin/env python3
"""Checks every page of a web export as people with other means read it: the
W3C validator (vnu.jar) must report no error, and axe-core, run in headless
Chromium on each page, no serious or critical finding; keeps screenshots of
chosen pages at the size of a phone and of a desktop window.

    check_pages.py OUTDIR --vnu VNU.JAR [--chromium BIN --axe AXE.JS]
                   [--shots DIR NAME=PAGE ...]

Without --axe only the validator runs.  Prints one line per fault and exits 1
if there is any.
"""
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # the source tree stays as it is
from browser import SIZES, Browser  # noqa: E402
from capture import fault, finish  # noqa: E402


def validate(vnu, paths):
    r = subprocess.run(["java", "-jar", vnu, "--errors-only", "--format", "json"] + paths,
                       capture_output=True, timeout=600)
    try:
        found = json.loads(r.stderr.decode() or r.stdout.decode() or '{"messages": []}')["messages"]
    except ValueError:
        fault(f"vnu: {r.stderr.decode()[:500]}")
        return
    for m in found:
        if m.get("type") == "error" or m.get("subType") == "fatal":
            fault(f"vnu: {m.get('url', '')}:{m.get('lastLine', '')}: {m.get('message')}")


def main():
    outdir = sys.argv[1]
    opts = sys.argv[2:]
    arg = lambda name: opts[opts.index(name) + 1]
    paths = sorted(os.path.join(root, n) for root, _, names in os.walk(outdir) for n in names
                   if n.endswith(".html"))
    validate(arg("--vnu"), paths)
    if "--axe" not in opts:
        finish(f"pages {len(paths)}")
        return

    axe = open(arg("--axe"), encoding="utf-8").read()
    shots = {}
    if "--shots" in opts:
        at = opts.index("--shots")
        shotdir = opts[at + 1]
        os.makedirs(shotdir, exist_ok=True)
        for shot in opts[at + 2:]:
            name, page = shot.split("=", 1)
            shots[os.path.normpath(os.path.join(outdir, page))] = os.path.join(shotdir, name)
    b = Browser(arg("--chromium"))
    try:
        for path in paths:
            rel = os.path.relpath(path, outdir)
            for size in ("phone", "desktop"):
                b.load(path, size)
                for finding in b.audit(axe):
                    fault(f"axe ({size}): {rel}: {finding}")
                if os.path.normpath(path) in shots:
                    b.screenshot(f"{shots[os.path.normpath(path)]}-{SIZES[size][0]}x{SIZES[size][1]}.png")
    finally:
        b.close()
    finish(f"pages {len(paths)}")


main()
