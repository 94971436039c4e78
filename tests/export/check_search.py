#!/usr/bin/env python3
"""Types words into the search page of a web export in headless Chromium and
checks what it lists.

    check_search.py OUTDIR CHROMIUM CASE... [--screenshot PNG]

Each CASE is a file: its first line the word to type, the other lines the
messages it must list, in order, as "conference/topic #number" (none: the
page must say that nothing was found).  The word is typed a character at a
time; a word of three or more characters that is found must show results
before its last character is typed.  Every link listed must open a page at
the message's anchor.  --screenshot keeps a picture of the page, at the width
of a phone, after the first case that finds something.  Prints one line per
fault and exits 1 if there is any.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.dont_write_bytecode = True  # the source tree stays as it is
from capture import fault, finish  # noqa: E402


class Browser:
    """Chromium driven over its debugging pipe: messages of JSON, each ended
    by a NUL, written on its descriptor 3 and read on its descriptor 4."""

    def __init__(self, binary):
        self.profile = tempfile.TemporaryDirectory(prefix="kvxchr")
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        # Out of the way of 3 and 4, which the child gets them as.
        hi = [os.dup2(fd, 20 + i) for i, fd in enumerate((to_r, from_w))]
        for fd in (to_r, from_w):
            os.close(fd)

        def child():
            os.dup2(hi[0], 3)
            os.dup2(hi[1], 4)

        cmd = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--remote-debugging-pipe", "--user-data-dir=" + self.profile.name, "about:blank"]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(cmd, preexec_fn=child, close_fds=False,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in hi:
            os.close(fd)
        self.w = os.fdopen(to_w, "wb", buffering=0)
        self.r = os.fdopen(from_r, "rb", buffering=0)
        self.buf = b""
        self.id = 0
        target = next(t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=target["targetId"], flatten=True)["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=390, height=844,
                  deviceScaleFactor=1, mobile=True)

    def call(self, method, session=False, **params):
        self.id += 1
        msg = {"id": self.id, "method": method, "params": params}
        if session:
            msg["sessionId"] = self.session
        self.w.write(json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buf:
                more = self.r.read(65536)
                if not more:
                    raise RuntimeError("Chromium went away")
                self.buf += more
            raw, self.buf = self.buf.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})

    def js(self, expr):
        r = self.call("Runtime.evaluate", session=True, expression=expr, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expr}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", session=True, url=url)
        self.until("document.readyState === 'complete' && location.href === " + json.dumps(url))

    def until(self, expr, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            if self.js(expr):
                return True
            time.sleep(0.03)
        return False

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.profile.cleanup()


SETTLED = "['done','more','short'].includes(document.body.dataset.state)"
HITS = "[...document.querySelectorAll('#hits li > a')].map(a => [a.textContent, a.href])"


def typed(b, word):
    """Types word and waits for the page to settle; whether results were
    shown before the last character; the results, after every 'more'."""
    b.js("document.getElementById('q').focus()")
    early = False
    for i, ch in enumerate(word):
        b.call("Input.insertText", session=True, text=ch)
        if i == len(word) - 2 and len(word) >= 3:
            b.until(SETTLED + " && document.getElementById('q').value === " + json.dumps(word[:-1]))
            early = b.js("document.querySelectorAll('#hits li').length") > 0
    b.until("document.body.dataset.state !== 'idle'")
    time.sleep(0.2)  # past the pause the page waits for the typing to stop
    if not b.until(SETTLED):
        fault(f"{word}: the search did not end")
    global pages
    while b.js("document.body.dataset.state") == "more":
        pages += 1
        b.js("document.getElementById('more').click()")
        b.until("document.body.dataset.state !== 'more'", 2)
        b.until(SETTLED)
    return early, b.js(HITS), b.js("document.getElementById('status').textContent")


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
    png = None
    if "--screenshot" in args:
        png = args[args.index("--screenshot") + 1]
        del args[args.index("--screenshot"):args.index("--screenshot") + 2]
    page = "file://" + urllib.parse.quote(os.path.abspath(os.path.join(outdir, "search.html")))
    b = Browser(binary)
    try:
        for case in args:
            lines = open(case, encoding="utf-8").read().splitlines()
            word, want = lines[0], [l for l in lines[1:] if l]
            b.open(page)
            early, hits, status = typed(b, word)
            got = [text for text, _ in hits]
            if got != want:
                fault(f"{word}: the page lists {got}, kvarsearch {want}")
            if not want and "見つかりませんでした" not in status:
                fault(f"{word}: found nowhere, and the page says {status!r}")
            if want and len(word) >= 3 and not early:
                fault(f"{word}: no results before the last character was typed")
            if want and png:
                shot = b.call("Page.captureScreenshot", session=True, format="png")
                open(png, "wb").write(base64.b64decode(shot["data"]))
                png = None
            for i, (text, href) in enumerate(hits):
                no = text.rsplit("#", 1)[1]
                if i >= OPENED:
                    if not anchored(outdir, href, no):
                        fault(f"{word}: {text} leads to {href}, which holds no such message")
                    continue
                b.open(href)
                head = b.js("(e => e ? e.querySelector('h2').textContent : null)"
                            "(document.getElementById(location.hash.slice(1)))")
                if not href.endswith("#m" + no) or not head or not head.startswith("#" + no):
                    fault(f"{word}: {text} leads to {href}, where the anchor shows {head!r}")
    finally:
        b.close()
    if png:
        fault("no screenshot: no case found anything")
    finish(f"cases {len(args)}, more pages {pages}")


main()
