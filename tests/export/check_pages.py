#!/usr/bin/env python3
"""Checks every page of a web export as people with other means read it: the
W3C validator (vnu.jar) must report no error, and axe-core, run in headless
Chromium on each page, no serious or critical finding; keeps screenshots of
chosen pages at the size of a phone and of a desktop window.

    check_pages.py OUTDIR --vnu VNU.JAR [--chromium BIN --axe AXE.JS]
                   [--shots DIR NAME=PAGE ...]

Without --axe only the validator runs.
Chromium is driven through the DevTools protocol on a pipe, so that no port
is opened and nothing beyond Python is needed.  Prints one line per fault and
exits 1 if there is any.
"""
import fcntl
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

sys.dont_write_bytecode = True  # the source tree stays as it is
from capture import fault, finish  # noqa: E402

SIZES = {"phone": (390, 844, 3), "desktop": (1280, 900, 1)}


class Browser:
    """Headless Chromium on --remote-debugging-pipe: requests in on fd 3,
    answers and events out on fd 4, each a JSON text ended by a NUL."""

    def __init__(self, binary):
        self.profile = tempfile.TemporaryDirectory(prefix="kvxaxe")
        to_r, self.to_w = os.pipe()
        self.from_r, from_w = os.pipe()

        def fds():
            # Out of the way first: either end may be 3 or 4 already.
            r, w = fcntl.fcntl(to_r, fcntl.F_DUPFD, 10), fcntl.fcntl(from_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)

        cmd = [binary, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--hide-scrollbars",
               "--remote-debugging-pipe", "--user-data-dir=" + self.profile.name, "about:blank"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        self.proc = subprocess.Popen(cmd, preexec_fn=fds, close_fds=False, stdout=subprocess.DEVNULL,
                                     stderr=None if os.environ.get("KVX_DEBUG") else subprocess.DEVNULL)
        os.close(to_r)
        os.close(from_w)
        self.next, self.rest = 0, b""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable", session=True)

    def send(self, method, session, params):
        self.next += 1
        msg = {"id": self.next, "method": method, "params": params}
        if session:
            msg["sessionId"] = self.session
        os.write(self.to_w, json.dumps(msg).encode() + b"\0")
        return self.next

    def read(self):
        while b"\0" not in self.rest:
            chunk = os.read(self.from_r, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium went away")
            self.rest += chunk
        msg, self.rest = self.rest.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, session=False, **params):
        want = self.send(method, session, params)
        while True:
            m = self.read()
            if m.get("id") == want:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m.get("result", {})

    def load(self, path, size):
        w, h, scale = SIZES[size]
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=w, height=h,
                  deviceScaleFactor=1, mobile=scale > 1)
        want = self.send("Page.navigate", True, {"url": "file://" + urllib.parse.quote(os.path.abspath(path))})
        answered = loaded = False
        while not (answered and loaded):
            m = self.read()
            answered = answered or m.get("id") == want
            loaded = loaded or m.get("method") == "Page.loadEventFired"

    def evaluate(self, expr):
        r = self.call("Runtime.evaluate", session=True, expression=expr, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError(str(r["exceptionDetails"]))
        return r["result"].get("value")

    def screenshot(self, png):
        import base64
        data = self.call("Page.captureScreenshot", session=True, format="png")["data"]
        with open(png, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        self.proc.wait(timeout=30)
        self.profile.cleanup()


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


AUDIT = """axe.run(document, {resultTypes: ['violations']}).then(r => r.violations
  .filter(v => v.impact === 'serious' || v.impact === 'critical')
  .map(v => v.impact + ' ' + v.id + ': ' + v.nodes.slice(0, 3).map(n => n.target.join(' ')).join(', ')))"""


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
        for spec in opts[at + 2:]:
            name, page = spec.split("=", 1)
            shots[os.path.normpath(os.path.join(outdir, page))] = os.path.join(shotdir, name)
    b = Browser(arg("--chromium"))
    try:
        for path in paths:
            rel = os.path.relpath(path, outdir)
            for size in ("phone", "desktop"):
                b.load(path, size)
                b.evaluate(axe + "\n;0")
                for finding in b.evaluate(AUDIT):
                    fault(f"axe ({size}): {rel}: {finding}")
                if os.path.normpath(path) in shots:
                    b.screenshot(f"{shots[os.path.normpath(path)]}-{SIZES[size][0]}x{SIZES[size][1]}.png")
    finally:
        b.close()
    finish(f"pages {len(paths)}")


main()
