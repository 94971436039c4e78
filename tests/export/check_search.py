#!/usr/bin/env python3
"""Types words into the search page of a web export in headless Chromium and
checks what it lists.

    check_search.py OUTDIR CHROMIUM CASE... [--screenshot PNG] [--axe AXE.JS]

Each CASE is a file: its first line the word to type, the other lines the
messages it must list, in order, as "conference/topic #number" (none: the
page must say that nothing was found).  The word is typed a character at a
time; a word of three or more characters that is found must show results
before its last character is typed.  Every link listed must lead to the
message's anchor; the first few of each case are opened in the browser.
--screenshot keeps a picture of the page at the width of a phone after the
first case that finds something, and with --axe axe-core must find no
serious or critical fault in the results shown then.  Prints one line per
fault and exits 1 if there is any.
"""
import json
import os
import sys
import urllib.parse

sys.dont_write_bytecode = True  # the source tree stays as it is
from browser import Browser  # noqa: E402
from capture import fault, finish  # noqa: E402

SETTLED = "['done','more','short'].includes(document.body.dataset.state)"
HITS = "[...document.querySelectorAll('#hits li > a')].map(a => [a.textContent, a.href])"


def fresh(b, url):
    """Loads url anew: one that differs from the page shown only after its
    "#" would only move the page, and fire no load."""
    b.open("about:blank")
    b.open(url)


def settled(text):
    """The page has ended its search of exactly text: a state left by the
    search of the text typed before, or one begun before the page's pause
    for the typing to stop, does not count."""
    return SETTLED + " && document.body.dataset.query === " + json.dumps(text)


def typed(b, word):
    """Types word and waits for the page to settle; whether results were
    shown before the last character; the results, after every 'more'."""
    b.evaluate("document.getElementById('q').focus()")
    early = False
    for i, ch in enumerate(word):
        b.call("Input.insertText", session=True, text=ch)
        if i == len(word) - 2 and len(word) >= 3:
            b.until(settled(word[:-1]))
            early = b.evaluate("document.querySelectorAll('#hits li').length") > 0
    if not b.until(settled(word)):
        fault(f"{word}: the search did not end")
    global pages
    while b.evaluate("document.body.dataset.state") == "more":
        pages += 1
        b.evaluate("document.getElementById('more').click()")
        b.until("document.body.dataset.state !== 'more'", 2)
        b.until(SETTLED)
    return early, b.evaluate(HITS), b.evaluate("document.getElementById('status').textContent")


OPENED = 12  # links of a case opened in the browser; the others are read
pages = 0    # times "more" was pressed


def anchored(outdir, href, no):
    """The file a link leads to holds the message's anchor."""
    u = urllib.parse.urlsplit(href)
    path = urllib.parse.unquote(u.path)
    return os.path.exists(path) and f'<article id="m{no}"' in open(path, encoding="utf-8").read() \
        and u.fragment == f"m{no}" and os.path.abspath(path).startswith(os.path.abspath(outdir))


def main():
    outdir, binary = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    png = axe = None
    if "--screenshot" in args:
        png = args[args.index("--screenshot") + 1]
        del args[args.index("--screenshot"):args.index("--screenshot") + 2]
    if "--axe" in args:
        axe = open(args[args.index("--axe") + 1], encoding="utf-8").read()
        del args[args.index("--axe"):args.index("--axe") + 2]
    page = "file://" + urllib.parse.quote(os.path.abspath(os.path.join(outdir, "search.html")))
    b = Browser(binary)
    b.size("phone")
    try:
        for case in args:
            lines = open(case, encoding="utf-8").read().splitlines()
            word, want = lines[0], [l for l in lines[1:] if l]
            fresh(b, page)
            early, hits, status = typed(b, word)
            got = [text for text, _ in hits]
            if got != want:
                fault(f"{word}: the page lists {got}, kvarsearch {want}")
            if not want and "見つかりませんでした" not in status:
                fault(f"{word}: found nowhere, and the page says {status!r}")
            if want and len(word) >= 3 and not early:
                fault(f"{word}: no results before the last character was typed")
            if want and axe:
                for finding in b.audit(axe):
                    fault(f"axe: the results of {word}: {finding}")
                axe = None
            if want and png:
                b.screenshot(png)
                png = None
            for i, (text, href) in enumerate(hits):
                no = text.rsplit("#", 1)[1]
                if i >= OPENED:
                    if not anchored(outdir, href, no):
                        fault(f"{word}: {text} leads to {href}, which holds no such message")
                    continue
                fresh(b, href)
                head = b.evaluate("(e => e ? e.querySelector('h2').textContent : null)"
                            "(document.getElementById(location.hash.slice(1)))")
                if not href.endswith("#m" + no) or not head or not head.startswith("#" + no):
                    fault(f"{word}: {text} leads to {href}, where the anchor shows {head!r}")
    finally:
        b.close()
    if png:
        fault("no screenshot: no case found anything")
    finish(f"cases {len(args)}, more pages {pages}")


main()
