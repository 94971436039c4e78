"""Headless Chromium driven through the DevTools protocol on a pipe, so that
no port is opened and nothing beyond Python is needed; for the checks of an
export's web pages."""
import base64
import fcntl
import json
import os
import subprocess
import tempfile
import time
import urllib.parse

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

    def size(self, size):
        w, h, scale = SIZES[size]
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=w, height=h,
                  deviceScaleFactor=1, mobile=scale > 1)

    def load(self, path, size):
        self.size(size)
        self.open("file://" + urllib.parse.quote(os.path.abspath(path)))

    def open(self, url):
        """Goes to url and waits until the page has loaded."""
        want = self.send("Page.navigate", True, {"url": url})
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

    def until(self, expr, seconds=20):
        """Waits until expr holds on the page; whether it did."""
        end = time.time() + seconds
        while time.time() < end:
            if self.evaluate(expr):
                return True
            time.sleep(0.03)
        return False

    def audit(self, axe):
        """axe-core's serious and critical findings on the page as it stands."""
        self.evaluate(axe + "\n;0")
        return self.evaluate(AUDIT)

    def screenshot(self, png):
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


AUDIT = """axe.run(document, {resultTypes: ['violations']}).then(r => r.violations
  .filter(v => v.impact === 'serious' || v.impact === 'critical')
  .map(v => v.impact + ' ' + v.id + ': ' + v.nodes.slice(0, 3).map(n => n.target.join(' ')).join(', ')))"""
