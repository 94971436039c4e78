#!/usr/bin/env python3
"""Loads every page of a web export in headless Chromium and checks the pages
as the browser built them.

    check_site.py OUTDIR CHROMIUM [--log LOG --manifest MANIFEST]
                  [--screenshot PAGE PNG]

Every link must lead to a file of the site and to an anchor in it; no page may
hold a script or an element that a message's text made, but the search page,
whose scripts must come from the site.  With the capture,
every captured message must be on a page with the text of the capture, and
the comment trees must hold each message once, under the message it comments
on, comments in ascending order.  --screenshot keeps a picture of PAGE at the
width of a phone.  Prints one line per fault and exits 1 if there is any.
"""
import concurrent.futures
import html.parser
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse

sys.dont_write_bytecode = True  # the source tree stays as it is
from capture import fault, finish, messages  # noqa: E402


def chromium(binary, *args):
    with tempfile.TemporaryDirectory(prefix="kvxchr") as profile:
        cmd = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        r = subprocess.run(cmd + list(args), capture_output=True, timeout=120)
        return r.stdout.decode("utf-8", errors="replace")


class Page(html.parser.HTMLParser):
    """What a page holds: anchors, links, element names, the text of each
    article's pre, and the tree of list entries."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids, self.hrefs, self.tags, self.srcs = set(), [], set(), []
        self.pre = {}          # article id -> text of its pre
        self.article = None
        self.inpre = False
        self.prechildren = []
        self.stack = []        # open li ids, for the trees
        self.parent = {}       # li id -> the li id it stands in, or None
        self.order = []        # li ids as they come
        self.ul = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.add(tag)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "a":
            self.hrefs.append(a.get("href"))
        if tag == "script" and a.get("src"):
            self.srcs.append(a["src"])
        if self.inpre:
            self.prechildren.append(tag)
        if tag == "article":
            self.article = a.get("id")
        if tag == "pre" and self.article:
            self.inpre = True
            self.pre[self.article] = ""
        if tag == "li" and a.get("id", "").startswith("e"):
            self.parent[a["id"]] = self.stack[-1] if self.stack else None
            self.order.append(a["id"])
            self.stack.append(a["id"])
        elif tag == "li":
            self.stack.append(None)

    def handle_endtag(self, tag):
        if tag == "pre":
            self.inpre = False
        if tag == "article":
            self.article = None
        if tag == "li" and self.stack:
            self.stack.pop()

    def handle_data(self, data):
        if self.inpre:
            self.pre[self.article] += data


def load(binary, path):
    p = Page()
    p.feed(chromium(binary, "--dump-dom", "file://" + urllib.parse.quote(os.path.abspath(path))))
    return p


def expected(logpath, manpath):
    """Every captured message's original and text, by room and number."""
    msgs = {}
    for m in messages(logpath, manpath):
        msgs.setdefault(m["room"], {})[m["no"]] = (m["orig"], m["text"])
    return msgs


def main():
    outdir, binary = sys.argv[1], sys.argv[2]
    opts = sys.argv[3:]
    arg = lambda name: opts[opts.index(name) + 1] if name in opts else None
    paths = [os.path.join(root, n) for root, _, names in os.walk(outdir) for n in names
             if n.endswith(".html")]
    # A browser takes a while to start; a few run at once.
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        loaded = pool.map(lambda path: load(binary, path), paths)
    pages = {os.path.relpath(path, outdir): p for path, p in zip(paths, loaded)}
    if "index.html" not in pages:
        fault("no index.html")

    for rel, p in sorted(pages.items()):
        scripted = rel == "search.html"
        for bad in ("script", "iframe", "img", "object", "embed", "form", "input"):
            if bad in p.tags and not (scripted and bad in ("script", "form", "input")):
                fault(f"{rel}: a <{bad}> element")
        for src in p.srcs:
            u = urllib.parse.urlsplit(src)
            if u.scheme or u.netloc or not os.path.exists(os.path.join(outdir, os.path.dirname(rel),
                                                                          urllib.parse.unquote(u.path))):
                fault(f"{rel}: a script from outside the site: {src}")
        if p.prechildren:
            fault(f"{rel}: elements inside a message's text: {sorted(set(p.prechildren))}")
        for h in p.hrefs:
            if not h:
                fault(f"{rel}: a link without a target")
                continue
            u = urllib.parse.urlsplit(h)
            if u.scheme or u.netloc:
                fault(f"{rel}: a link out of the site: {h}")
                continue
            target = rel if not u.path else os.path.normpath(
                os.path.join(os.path.dirname(rel), urllib.parse.unquote(u.path)))
            if target not in pages:
                fault(f"{rel}: {h} leads to no page ({target})")
            elif u.fragment and u.fragment not in pages[target].ids:
                fault(f"{rel}: {h} leads to no anchor in {target}")

    if arg("--manifest"):
        for room, want in expected(arg("--log"), arg("--manifest")).items():
            conf, topic = room.split("/", 1)
            folder = os.path.join(conf, topic)
            tree = pages.get(os.path.join(folder, "index.html"))
            if tree is None:
                fault(f"{folder}: no tree page")
                continue
            texts = {}
            for rel, p in pages.items():
                if os.path.dirname(rel) == folder:
                    texts.update(p.pre)
            for no, (orig, text) in want.items():
                got = texts.get(f"m{no}")
                if got is None:
                    fault(f"{room} #{no}: on no page")
                elif got != text:
                    fault(f"{room} #{no}: text differs:\n{got!r}\n{text!r}")
                e = f"e{no}"
                if e not in tree.parent:
                    fault(f"{room} #{no}: in no tree")
                    continue
                up = tree.parent[e]
                if orig and up != f"e{orig}":
                    fault(f"{room} #{no}: in the tree under {up}, comments on {orig}")
                if not orig and up is not None:
                    fault(f"{room} #{no}: in the tree under {up}, comments on nothing")
            if len(tree.order) != len(set(tree.order)):
                fault(f"{room}: a message twice in the trees")
            # Comments on one message in ascending order, each tree after the
            # one before: pre-order with ascending siblings.
            last = {}
            for e in tree.order:
                up = tree.parent[e]
                n = int(e[1:])
                if up in last and last[up] >= n:
                    fault(f"{room}: #{n} after #{last[up]} among the comments of {up}")
                last[up] = n

    if arg("--screenshot"):
        page, png = opts[opts.index("--screenshot") + 1:opts.index("--screenshot") + 3]
        chromium(binary, "--window-size=390,844", "--hide-scrollbars", "--screenshot=" + os.path.abspath(png),
                 "file://" + urllib.parse.quote(os.path.abspath(os.path.join(outdir, page))))
        if not os.path.exists(png) or os.path.getsize(png) == 0:
            fault(f"no screenshot of {page}")

    finish(f"pages {len(pages)}")


main()
