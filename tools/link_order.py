#!/usr/bin/env python3
"""Writes the door's link order: the functions and data a caller's session
touches, in the order it first touches them, for the linker to place side by
side (src/door/lquip.order).

A door lives for a millisecond or so, and much of that goes on page faults:
every page of code, constants or data that a session touches for the first
time is a fault, and a written page of data is a fault and a copy. Laid out
as the compiler and the archives leave them, the few hundred functions of a
DISPLAY lie across the whole 1.7 MB of code and its globals across twenty
pages; placed together they take a handful.

    python3 tools/link_order.py BUILD_DIR [OUTPUT]

BUILD_DIR holds a built lquip and lqwall. The sessions run under valgrind's
lackey, which reports every instruction fetched and every load and store:
a DISPLAY with the caller's key typed ahead, then an INPUT session (L at the
menu, a line, Y at the preview), on a socket pair against a full wall in a
throw-away BBS tree. Names missing from a later build are ignored by the
link, so the file only grows stale, never wrong: run this again after a
change that moves much of a session's work to new functions.
"""
import bisect
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

DOORSYS = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN DOE",
           "Springfield", "555-1234", "555-5678", "SECRET", "100", "12", "01/01/24", "3600", "60", "GR",
           "24", "Y", "1,2,3", "7", "12/31/99", "5", "Z", "0", "0", "0",
           "9999", "01/01/80", "/bbs/mail", "/bbs/files", "SYSOP NAME", "JD", "00:00", "Y", "Y", "Y",
           "7", "0", "01/01/24", "12:00", "11:00", "32768", "0", "0", "0", "a comment",
           "0", "0"]

INPUT_STEPS = [(b"Get me outta here!", b"L"), (b">", b"a line of mine\r"), (b"(Y/N) ", b"Y")]


def make_tree(root, lqwall):
    node, data = os.path.join(root, "node"), os.path.join(root, "data")
    os.mkdir(node)
    os.mkdir(data)
    with open(os.path.join(node, "DOOR.SYS"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in DOORSYS))
    for i in range(1, 8):
        text = "`1This is`2 comment %d with `3colour`4 codes and more words to fill up the line" % i
        subprocess.run([lqwall, "-d", data, "add", "--name", "Caller Number %d" % i,
                        "--location", "Somewhere Far", text[:80]], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return node, data


def traced_session(door, node, data, mode, typed_ahead, steps, log):
    """Runs one session under lackey on a socket pair, answering each prompt."""
    caller, line = socket.socketpair()
    if typed_ahead:
        caller.send(typed_ahead)
    proc = subprocess.Popen(["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-file=" + log,
                             door, node, data, mode], stdin=line, stdout=line, stderr=subprocess.DEVNULL)
    line.close()
    seen, pending, deadline = b"", list(steps), time.time() + 120
    while time.time() < deadline:
        ready, _, _ = select.select([caller], [], [], 1.0)
        if not ready:
            continue
        chunk = caller.recv(65536)
        if not chunk:
            break
        seen += chunk
        while pending and pending[0][0] in seen:
            seen = seen[seen.index(pending[0][0]) + len(pending[0][0]):]
            caller.send(pending.pop(0)[1])
    caller.close()
    proc.wait(timeout=60)
    if pending:
        sys.exit("link_order: the %s session never showed %r" % (mode, pending[0][0]))


def symbols(binary):
    """(start, end, name, kind) of every sized symbol, sorted by start."""
    out = subprocess.run(["nm", "-S", binary], check=True, capture_output=True, text=True).stdout
    table = []
    for row in out.splitlines():
        fields = row.split()
        if len(fields) != 4 or int(fields[1], 16) == 0:
            continue
        kind = "text" if fields[2] in "tTwWiI" else "data" if fields[2] in "dDbBrRvVgGsS" else None
        if kind:
            start = int(fields[0], 16)
            table.append((start, start + int(fields[1], 16), fields[3], kind))
    table.sort()
    return table


def touched(log, table):
    """Names in first-touch order: functions, then written data, then data only read."""
    starts = [row[0] for row in table]
    first, written = {}, set()
    access = re.compile(r"^ ?([ILSM]) +([0-9a-f]+),")
    with open(log, errors="replace") as f:
        for n, line in enumerate(f):
            m = access.match(line)
            if not m:
                continue
            address = int(m.group(2), 16)
            i = bisect.bisect_right(starts, address) - 1
            if i < 0 or address >= table[i][1]:
                continue
            name, kind = table[i][2], table[i][3]
            first.setdefault((name, kind), n)
            if m.group(1) in "SM":
                written.add(name)
    ordered = sorted(first, key=first.get)
    code = [name for name, kind in ordered if kind == "text"]
    data = [name for name, kind in ordered if kind == "data"]
    return code, [d for d in data if d in written] + [d for d in data if d not in written]


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) >= 2 else 2
    build = sys.argv[1]
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "src", "door", "lquip.order")
    door, lqwall = os.path.join(build, "lquip"), os.path.join(build, "lqwall")
    for tool in ("valgrind", "nm"):
        if shutil.which(tool) is None:
            sys.exit("link_order: %s is needed (apt-get install %s)" % (tool, "valgrind" if tool == "valgrind" else "binutils"))
    table = symbols(door)
    code, data = [], []
    with tempfile.TemporaryDirectory(prefix="lquip-order-") as root:
        node, data_dir = make_tree(root, lqwall)
        for mode, ahead, steps in (("DISPLAY", b" ", []), ("INPUT", b"", INPUT_STEPS)):
            log = os.path.join(root, mode + ".lackey")
            traced_session(door, node, data_dir, mode, ahead, steps, log)
            c, d = touched(log, table)
            code += [n for n in c if n not in code]
            data += [n for n in d if n not in data]
    with open(output, "w") as f:
        f.write("# The door's link order, written by tools/link_order.py: what a DISPLAY and\n"
                "# then an INPUT session touch, in that order, so that the linker places it\n"
                "# together. Functions first, then data written, then data only read.\n")
        f.write("\n".join(code + data) + "\n")
    print("link_order: %d functions and %d data symbols written to %s" % (len(code), len(data), output))
    return 0


if __name__ == "__main__":
    sys.exit(main())
