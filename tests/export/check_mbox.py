#!/usr/bin/env python3
"""Reads back every mbox file of an export with Python's own mailbox and email
parsers and compares each message with the capture it came from.

    check_mbox.py LOG MANIFEST OUTDIR [ZONE]

LOG and MANIFEST are what mklog wrote (the manifest lists every message of
the capture: room, number, original, author, size, position); OUTDIR is the
output of `kvarexport -f mbox`; ZONE the expected offset, +0900 by default.
Prints one line per fault and exits 1 if there is any; on success prints
"messages N geta G" (G: characters of the texts that had no Unicode form).
"""
import datetime
import email
import email.policy
import email.utils
import mailbox
import os
import re
import sys

sys.dont_write_bytecode = True  # the source tree stays as it is
from capture import fault, finish, messages  # noqa: E402

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def header_date(header, zone):
    w = re.search(r"(\w{3}) (\w{3}) +(\d+) (\d+):(\d+):(\d+) (\d{4})\s*$", header)
    wday, mon, day, h, mi, s, y = w.groups()
    tz = datetime.timezone(datetime.timedelta(minutes=zone))
    return wday, datetime.datetime(int(y), MONTHS.index(mon) + 1, int(day), int(h), int(mi), int(s), tzinfo=tz)


def unquote(body):
    """mboxrd: one ">" comes off every line that is ">"s and then "From "."""
    return re.sub(r"(?m)^>(>*From )", r"\1", body)


def raw_lines(rel, path):
    """What mail asks of the file's bytes: no line over 998 octets, no CR
    (mbox lines end in LF), header lines folded to 78 where they have a blank
    to fold at, encoded words of at most 75 characters."""
    inhead = False
    for no, line in enumerate(open(path, "rb").read().split(b"\n"), 1):
        if len(line) > 998:
            fault(f"{rel}:{no}: a line of {len(line)} octets")
        if b"\r" in line:
            fault(f"{rel}:{no}: a CR")
        if line.startswith(b"From "):
            inhead = True
            continue
        if not line:
            inhead = False
        if not inhead:
            continue
        for w in re.findall(rb"=\?[^?]*\?[BQ]\?[^?]*\?=", line):
            if len(w) > 75:
                fault(f"{rel}:{no}: an encoded word of {len(w)} characters")
        if len(line) > 78 and b" " in line.strip():
            fault(f"{rel}:{no}: a header line of {len(line)} characters not folded")


def number_of(msgid):
    m = re.fullmatch(r"<(\d+)\.(.+)>", msgid.strip())
    return (int(m.group(1)), m.group(2)) if m else (None, None)


def cut(text, width):
    return text if len(text) <= width else text[:width] + "\u2026"


def main():
    logpath, manpath, outdir = sys.argv[1:4]
    zone = sys.argv[4] if len(sys.argv) > 4 else "+0900"
    minutes = (1 if zone[0] == "+" else -1) * (int(zone[1:3]) * 60 + int(zone[3:5]))
    msgs = messages(logpath, manpath)
    byroom = {}
    for m in msgs:
        byroom.setdefault(m["room"], {})[m["no"]] = m

    total, geta, ids = 0, 0, set()
    files = set()
    for root, _, names in os.walk(outdir):
        for n in names:
            files.add(os.path.relpath(os.path.join(root, n), outdir))
    for room, want in byroom.items():
        conf, topic = room.split("/", 1)
        rel = os.path.join(conf, topic + ".mbox")
        files.discard(rel)
        path = os.path.join(outdir, rel)
        if not os.path.exists(path):
            fault(f"{rel}: missing")
            continue
        raw_lines(rel, path)
        box = mailbox.mbox(path, factory=lambda f: email.message_from_binary_file(f, policy=email.policy.default))
        seen = {}
        suffix = None
        for msg in box:
            total += 1
            n, rest = number_of(msg["Message-ID"] or "")
            if n is None:
                fault(f"{rel}: a message without a Message-ID of ours: {msg['Message-ID']!r}")
                continue
            if msg["Message-ID"] in ids:
                fault(f"{rel}: Message-ID {msg['Message-ID']} twice")
            ids.add(msg["Message-ID"])
            suffix = suffix or rest
            if rest != suffix:
                fault(f"{rel} #{n}: Message-ID {msg['Message-ID']} names another topic")
            if n in seen:
                fault(f"{rel} #{n}: written twice")
            seen[n] = True
            m = want.get(n)
            if m is None:
                fault(f"{rel} #{n}: not in the capture")
                continue
            header, text = m["header"], m["text"]
            geta += m["geta"]

            if msg.get_content_type() != "text/plain" or msg.get_content_charset() != "utf-8":
                fault(f"{rel} #{n}: Content-Type {msg['Content-Type']}")
            body = msg.get_payload(decode=True).decode("utf-8")
            # Quoted-printable writes the "F" of a From line as =46 instead.
            if msg["Content-Transfer-Encoding"] == "8bit":
                body = unquote(body)
            if str(msg["X-Kvar-Header"]) != header:
                fault(f"{rel} #{n}: X-Kvar-Header {str(msg['X-Kvar-Header'])!r}, header {header!r}")
            if body != text:
                fault(f"{rel} #{n}: text differs:\n{body!r}\n{text!r}")

            name, addr = email.utils.parseaddr(str(msg["From"]))
            if name != m["author"] or not addr.endswith("@kvar.invalid"):
                fault(f"{rel} #{n}: From {msg['From']!r}, author {m['author']!r}")

            wday, when = header_date(header, minutes)
            got = email.utils.parsedate_to_datetime(str(msg["Date"]))
            if got != when or got.utcoffset() != when.utcoffset():
                fault(f"{rel} #{n}: Date {msg['Date']} for {header!r}")
            if not str(msg["Date"]).startswith(wday + ","):
                fault(f"{rel} #{n}: Date {msg['Date']} on another weekday than {wday}")

            first = next((l.strip(" \t") for l in text.split("\n") if l.strip(" \t")), "")
            subject = f"{room} #{n}" + (" " + cut(first, 60) if first else "")
            if str(msg["Subject"]) != subject:
                fault(f"{rel} #{n}: Subject {str(msg['Subject'])!r}, want {subject!r}")

            # The chain up through the index's originals: known for every
            # captured message, unknown above one that was never captured.
            chain, o = [], m["orig"]
            while o and len(chain) < 30:
                chain.append(o)
                o = want[o]["orig"] if o in want else 0
            refs = [number_of(r) for r in str(msg["References"] or "").split()]
            if [r[0] for r in refs] != list(reversed(chain)) or any(r[1] != rest for r in refs):
                fault(f"{rel} #{n}: References {msg['References']!r}, chain {chain}")
            reply = msg["In-Reply-To"]
            if chain and number_of(str(reply or "")) != (chain[0], rest):
                fault(f"{rel} #{n}: In-Reply-To {reply!r}, original {chain[0]}")
            if not chain and reply:
                fault(f"{rel} #{n}: In-Reply-To {reply!r} on a message that comments on nothing")
        for n in want:
            if n not in seen:
                fault(f"{rel} #{n}: not written")
    for f in sorted(files):
        fault(f"{f}: a file for no topic of the capture")

    finish(f"messages {total} geta {geta}")


main()
