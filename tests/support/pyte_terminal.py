#!/usr/bin/python3
"""A caller's terminal, played by the pyte emulator, on a connection the
test hands over as a descriptor.

    pyte_terminal.py --fd N --charset utf8|cp437 [--silent] [--telnet] STEP...

The terminal shows what arrives as a UTF-8 or a CP437 terminal would, and
answers the cursor-position request as that terminal would (never, with
--silent). With --telnet it is a telnet client: it takes the commands out
of what it shows, agrees to what the other side offers and doubles 255.

Steps, in order:
    wait=TEXT    until TEXT has been shown after what the last wait found
                 (10 s at most)
    type=TEXT    the keys of TEXT, in one write, in the terminal's charset
    split=TEXT   the same, one byte a write, 30 ms apart
    hex=HEX      these bytes as they are
    report=R;C   a cursor-position report nobody asked for
    sleep=MS
    snap=NAME    prints the screen

At the end it takes what comes for 0.3 s more and prints the screen as
"END", then "ASKED n" (requests seen) and "RAW hex" (every
byte received, telnet commands taken out). Screens are printed as
"ROW text" lines in UTF-8, followed by "CURSOR row col".
"""
import argparse
import os
import select
import sys
import time

import pyte

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class Terminal:
    def __init__(self, fd, charset, silent, telnet):
        self.fd = fd
        self.charset = charset
        self.telnet = telnet
        self.screen = pyte.Screen(80, 25)
        self.asked = 0
        outer = self

        def answer(data):
            outer.asked += 1
            if not silent:
                outer.send(data.encode("ascii"))

        self.screen.write_process_input = answer
        self.stream = pyte.Stream(self.screen)
        self.pending = b""       # an incomplete UTF-8 sequence
        self.telnet_state = 0
        self.raw = bytearray()
        self.log = ""            # everything shown, as text
        self.mark = 0            # where the next wait looks from
        self.closed = False

    def send(self, data):
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        os.write(self.fd, data)

    def encode(self, text):
        return text.encode("utf-8" if self.charset == "utf8" else "cp437")

    def untelnet(self, data):
        out = bytearray()
        for b in data:
            s = self.telnet_state
            if s == 0:
                if b == IAC:
                    self.telnet_state = 1
                else:
                    out.append(b)
            elif s == 1:
                if b == IAC:
                    out.append(b)
                    self.telnet_state = 0
                elif b in (DO, DONT, WILL, WONT):
                    self.telnet_state = b
                elif b == SB:
                    self.telnet_state = SB
                else:
                    self.telnet_state = 0
            elif s == SB:
                if b == IAC:
                    self.telnet_state = SE
            elif s == SE:
                self.telnet_state = 0 if b == SE else SB
            else:
                if s == WILL:
                    os.write(self.fd, bytes([IAC, DO, b]))
                elif s == DO:
                    os.write(self.fd, bytes([IAC, WONT, b]))
                self.telnet_state = 0
        return bytes(out)

    def feed(self, data):
        if self.telnet:
            data = self.untelnet(data)
        self.raw += data
        if self.charset == "utf8":
            data = self.pending + data
            cut = len(data)
            # Keep an incomplete sequence at the end for the next read.
            for back in range(1, min(4, len(data)) + 1):
                b = data[-back]
                if b & 0xC0 == 0x80:
                    continue
                if b >= 0xC0:
                    need = 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                    if need > back:
                        cut = len(data) - back
                break
            self.pending = data[cut:]
            text = data[:cut].decode("utf-8", "replace")
        else:
            text = data.decode("cp437")
        self.log += text
        self.stream.feed(text)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while not self.closed:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if not data:
                self.closed = True
                return
            self.feed(data)

    def text(self):
        return "\n".join(self.screen.display)

    def wait(self, needle, seconds=10.0):
        end = time.monotonic() + seconds
        while needle not in self.log[self.mark:]:
            if self.closed or time.monotonic() > end:
                return False
            self.pump(0.05)
        self.mark = self.log.index(needle, self.mark) + len(needle)
        return True

    def show(self, title):
        print(title)
        for row in self.screen.display:
            print("ROW " + row.rstrip())
        print("CURSOR %d %d" % (self.screen.cursor.y + 1, self.screen.cursor.x + 1))
        print("OPEN %d" % (0 if self.closed else 1))
        sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fd", type=int, required=True)
    ap.add_argument("--charset", choices=["utf8", "cp437"], required=True)
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--telnet", action="store_true")
    ap.add_argument("steps", nargs="*")
    args = ap.parse_args()
    t = Terminal(args.fd, args.charset, args.silent, args.telnet)
    for step in args.steps:
        name, _, value = step.partition("=")
        if name == "wait":
            if not t.wait(value):
                print("TIMEOUT " + value)
                t.show("SNAP timeout")
        elif name == "type":
            t.send(t.encode(value))
        elif name == "split":
            for b in t.encode(value):
                t.send(bytes([b]))
                t.pump(0.03)
        elif name == "hex":
            t.send(bytes.fromhex(value))
        elif name == "report":
            t.send(b"\x1b[" + value.encode("ascii") + b"R")
        elif name == "sleep":
            t.pump(int(value) / 1000.0)
        elif name == "snap":
            t.show("SNAP " + value)
        t.pump(0.01)
    t.pump(0.3)
    t.show("END")
    print("ASKED %d" % t.asked)
    print("RAW " + t.raw.hex())


if __name__ == "__main__":
    main()
