"""What the checks of an export compare with: the messages of a capture as
mklog's manifest lists them, read from the capture itself, and the list of
faults found."""
import sys

faults = []


def fault(text):
    faults.append(text)


def finish(summary):
    """One line per fault and status 1, or the summary."""
    for f in faults:
        print(f)
    if faults:
        sys.exit(1)
    print(summary)


def decode(raw):
    """The text as a reader in UTF-8 should see it: both codes of a character
    the PC had twice decode alike in Python's cp932; a user-defined character
    (the private use area) has no character and shows as the geta mark.
    Returns the text and how many geta marks it needed."""
    out, geta = [], 0
    for ch in raw.decode("cp932", errors="replace"):
        if "\ue000" <= ch <= "\uf8ff" or ch == "\ufffd":
            out.append("\u3013")
            geta += 1
        else:
            out.append(ch)
    return "".join(out), geta


def messages(logpath, manpath):
    """Every message of the manifest (room, number, original, author, size,
    position), with its header line and its text read from the capture."""
    log = open(logpath, "rb").read()
    msgs = []
    for line in open(manpath, encoding="cp932"):
        f = line.split()
        # A bulletin board's author may hold blanks; size and position end the line.
        m = {"room": f[0], "no": int(f[1]), "orig": int(f[2]), "author": " ".join(f[3:-2]),
             "size": int(f[-2]), "pos": int(f[-1])}
        lines = log[m["pos"]:].split(b"\r\n")
        m["header"] = lines[1].decode("cp932")
        k = 2
        while not lines[k].startswith(b"-"):
            k += 1
        text, got = [], 0
        for l in lines[k + 1:]:
            if got >= m["size"]:
                break
            text.append(l + b"\n")
            got += len(l) + 1
        if got != m["size"]:
            fault(f"{m['room']} #{m['no']}: the manifest's size does not match the capture")
        m["text"], m["geta"] = decode(b"".join(text))
        msgs.append(m)
    return msgs
