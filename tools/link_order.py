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
throw-away BBS tree. The writable data are not simply laid out in the
order they are first touched: which of a page's bytes is read or written
first decides whether the page costs one fault or two, so the sections of
.data.rel.ro, .data and .bss (from lld's map, BUILD_DIR/lquip.map) are
ordered to take a DISPLAY fewest faults in a model of the kernel's paging.
Names missing from a later build are ignored by the link, so the file only
grows stale, never wrong: run this again after a change that moves much of
a session's work to new functions.
"""
import bisect
import os
import random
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
        kind = "text" if fields[2] in "tTwWiI" else "data" if fields[2] in "dDbBrRvVgGsSu" else None
        if kind:
            start = int(fields[0], 16)
            table.append((start, start + int(fields[1], 16), fields[3], kind))
    table.sort()
    return table


def accesses(log, starts, ends, kinds="ILSM"):
    """(trace line number, I/L/S/M, index of the range, address) of every
    access of the trace that falls in one of the sorted ranges."""
    access = re.compile(r"^ ?([%s]) +([0-9a-f]+)," % kinds)
    with open(log, errors="replace") as f:
        for n, line in enumerate(f):
            m = access.match(line)
            if not m:
                continue
            address = int(m.group(2), 16)
            i = bisect.bisect_right(starts, address) - 1
            if i >= 0 and address < ends[i]:
                yield n, m.group(1), i, address


def touched(log, table):
    """Names in first-touch order: functions, then data (written, then read)."""
    first, written = {}, set()
    for n, op, i, _ in accesses(log, [row[0] for row in table], [row[1] for row in table]):
        name, kind = table[i][2], table[i][3]
        first.setdefault((name, kind), n)
        if op in "SM":
            written.add(name)
    ordered = sorted(first, key=first.get)
    code = [name for name, kind in ordered if kind == "text"]
    data = [name for name, kind in ordered if kind == "data"]
    return code, [d for d in data if d in written] + [d for d in data if d not in written]


# The writable output sections whose input sections are placed by their
# faults; the linker keeps each output section whole, so a section's pieces
# move only among themselves.
WRITABLE = (".data.rel.ro", ".data", ".bss")
PAGE, LINE, AROUND = 4096, 64, 65536


def input_sections(mapfile):
    """From lld's map: the writable input sections, each with its output
    section, address, size and alignment."""
    row = re.compile(r"^\s*([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+(\d+) (\s*)(.*)$")
    sections, out = [], None
    with open(mapfile) as f:
        for line in f:
            m = row.match(line.rstrip("\n"))
            if not m:
                continue
            depth, name = len(m.group(4)), m.group(5)
            if depth == 0:
                out = name
            elif out in WRITABLE and depth == 8:
                sections.append({"out": out, "start": int(m.group(1), 16), "size": int(m.group(2), 16),
                                 "align": max(1, int(m.group(3))), "lines": {}})
    return [s for s in sections if s["size"]]


def profile(log, sections, key="lines"):
    """Marks, for each 64-byte line of each section, when the session first
    read it and first wrote it (the trace's line number)."""
    starts = [s["start"] for s in sections]
    ends = [s["start"] + s["size"] for s in sections]
    for n, op, i, address in accesses(log, starts, ends, "LSM"):
        at = sections[i].setdefault(key, {}).setdefault((address - starts[i]) // LINE * LINE, [None, None])
        kind = 1 if op in "SM" else 0
        if at[kind] is None:
            at[kind] = n
        if kind == 1 and at[0] is None:
            at[0] = n


class Layout:
    """The writable data's faults for an order of its touched input sections.

    The model is the kernel's: a page of the file's data read first is mapped
    read-only together with the file's other pages around it (fault-around,
    64 KB), and written later is a second fault, a copy; a page written first
    is one fault. A page of .bss read first is a fault for the zero page, and
    written later one more. The page holding the file's last byte was written
    by the kernel at exec and costs nothing more."""

    def __init__(self, sections):
        self.sections = sections
        self.bases = {}
        for s in sections:
            self.bases.setdefault(s["out"], s["start"])
        data = [s for s in sections if s["out"] == ".data"]
        bss = [s for s in sections if s["out"] == ".bss"]
        self.file_end = min(s["start"] for s in bss) if bss else max(s["start"] + s["size"] for s in data)
        relro = [s for s in sections if s["out"] == ".data.rel.ro"]
        self.relro_end = max(s["start"] + s["size"] for s in relro) if relro else 0

    def place(self, order):
        """Addresses of the touched sections placed in ORDER (per output section)."""
        at, placed = {}, []
        for out in WRITABLE:
            address = self.bases.get(out, 0)
            for s in order.get(out, []):
                address = (address + s["align"] - 1) // s["align"] * s["align"]
                placed.append((address, s))
                address += s["size"]
        return placed

    def faults(self, order):
        first = {}
        for address, s in self.place(order):
            for offset, (read, write) in s.get("lines", {}).items():
                page = (address + offset) // PAGE
                times = first.setdefault(page, [None, None])
                for kind, t in ((0, read), (1, write)):
                    if t is not None and (times[kind] is None or t < times[kind]):
                        times[kind] = t
        events = sorted((t, kind, page) for page, times in first.items() for kind, t in enumerate(times) if t is not None)
        kernel = (self.file_end - 1) // PAGE
        mapped, writable, count = set(), {kernel}, 0
        relro_last = (self.relro_end - 1) // PAGE
        for _, kind, page in events:
            if kind == 1:
                if page not in writable:
                    count += 1
                    writable.add(page)
                    mapped.add(page)
            elif page not in mapped and page not in writable:
                count += 1
                mapped.add(page)
                if page * PAGE < self.file_end:
                    window = page * PAGE // AROUND * AROUND // PAGE
                    for other in range(window, window + AROUND // PAGE):
                        same_side = (other <= relro_last) == (page <= relro_last)
                        if other * PAGE < self.file_end and same_side:
                            mapped.add(other)
        return count, len(first)


def place_data(sections, seed=30):
    """An order of the touched writable sections that takes few faults: the
    order of first touch (written, then read), bettered by moving or swapping
    sections at random and keeping every change that costs no more faults
    and no more pages (seeded, so the same trace gives the same order)."""
    layout = Layout(sections)
    touched = [s for s in sections if s.get("lines")]

    def first_touch(s, key="lines"):
        written = [w for r, w in s[key].values() if w is not None]
        return (0, min(written)) if written else (1, min(r for r, w in s[key].values()))

    order = {out: sorted([s for s in touched if s["out"] == out], key=first_touch) for out in WRITABLE}
    best = layout.faults(order)
    start = best
    rng = random.Random(seed)
    movable = [out for out in WRITABLE if len(order[out]) > 1]
    for _ in range(40000 if movable else 0):
        out = rng.choice(movable)
        items = order[out]
        i, j = rng.randrange(len(items)), rng.randrange(len(items))
        if i == j:
            continue
        trial = list(items)
        if rng.random() < 0.5:
            trial.insert(j, trial.pop(i))
        else:
            trial[i], trial[j] = trial[j], trial[i]
        candidate = dict(order)
        candidate[out] = trial
        cost = layout.faults(candidate)
        if cost <= best:
            order, best = candidate, cost
    # What only a later session touches goes after, where it costs the first
    # session nothing.
    for out in WRITABLE:
        later = [s for s in sections if s["out"] == out and not s.get("lines") and s.get("later")]
        order[out] += sorted(later, key=lambda s: first_touch(s, "later"))
    return order, start, best


def section_names(order, table):
    """One symbol per placed section (the linker moves a symbol's whole
    section), preferring a name no other symbol has."""
    count, starts = {}, [row[0] for row in table]
    for row in table:
        count[row[2]] = count.get(row[2], 0) + 1
    names = []
    for out in WRITABLE:
        for s in order[out]:
            i = bisect.bisect_left(starts, s["start"])
            inside = []
            while i < len(table) and table[i][0] < s["start"] + s["size"]:
                if table[i][3] == "data":
                    inside.append(table[i][2])
                i += 1
            if inside:
                names.append(min(inside, key=lambda n: count[n]))
    return names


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
    if not os.path.exists(door + ".map"):
        sys.exit("link_order: %s.map is missing: the door is linked statically by lld to have one" % door)
    table = symbols(door)
    sections = input_sections(door + ".map")
    code, data = [], []
    with tempfile.TemporaryDirectory(prefix="lquip-order-") as root:
        node, data_dir = make_tree(root, lqwall)
        for mode, ahead, steps in (("DISPLAY", b" ", []), ("INPUT", b"", INPUT_STEPS)):
            log = os.path.join(root, mode + ".lackey")
            traced_session(door, node, data_dir, mode, ahead, steps, log)
            c, d = touched(log, table)
            code += [n for n in c if n not in code]
            data += [n for n in d if n not in data]
            profile(log, sections, "lines" if mode == "DISPLAY" else "later")
    order, (was, _), (now, pages) = place_data(sections)
    placed = section_names(order, table)
    data = placed + [n for n in data if n not in placed]
    with open(output, "w") as f:
        f.write("# The door's link order, written by tools/link_order.py: what a DISPLAY and\n"
                "# then an INPUT session touch, in that order, so that the linker places it\n"
                "# together. Functions first; then the writable data, one name for each\n"
                "# section, in the order that takes a DISPLAY fewest page faults; then the\n"
                "# read-only data.\n")
        f.write("\n".join(code + data) + "\n")
    print("link_order: %d functions and %d data symbols written to %s" % (len(code), len(data), output))
    print("link_order: a DISPLAY's writable data: %d faults in first-touch order, %d as placed (%d pages)" % (was, now, pages))
    return 0


if __name__ == "__main__":
    sys.exit(main())
