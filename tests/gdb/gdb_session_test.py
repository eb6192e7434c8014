#!/usr/bin/env python3
"""gdb-multiarch and a socket client of our own against korvan-board's GDB server, on the ARM
images (they need both the host build, for korvan-board, and the arm build, for the ELF files).

Every case starts `korvan-board run fw_<image>.elf ... --gdb 0` (any free port; the board says
which), drives it, and checks what the client saw and how the board ended. Every wait is bounded.

Usage: gdb_session_test.py --board KORVAN_BOARD --elf-dir DIR [--gdb GDB] CASE
"""

import argparse
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

BOARD_START_TIMEOUT = 20  # s until the board listens
GDB_TIMEOUT = 90          # s for a whole gdb session
BOARD_END_TIMEOUT = 30    # s for the board to end once the client is done


class Failure(Exception):
    pass


class Board:
    """A korvan-board process with a GDB server; its output is collected as it comes."""

    def __init__(self, args, board, elf_dir, image="fw_gui_ramp", script=None, options=()):
        self.elf = os.path.join(elf_dir, image + ".elf")
        if not os.path.exists(self.elf):
            raise Failure(f"{self.elf} is missing: build the arm preset first (cmake --build --preset arm)")
        cmd = [board, "run", self.elf]
        self.script_file = None
        if script is not None:
            self.script_file = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
            self.script_file.write(script)
            self.script_file.close()
            cmd.append(self.script_file.name)
        cmd += ["--gdb", "0", "--quiet-spi", "--quiet-pins", *options]
        self.cmd = cmd
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.port = None
        deadline = time.monotonic() + BOARD_START_TIMEOUT
        while time.monotonic() < deadline and self.port is None:
            with self.lock:
                for line in self.lines:
                    m = re.search(r"gdb: listening on 127\.0\.0\.1:(\d+)", line)
                    if m:
                        self.port = int(m.group(1))
            if self.proc.poll() is not None and self.port is None:
                break
            time.sleep(0.02)
        if self.port is None:
            self.kill()
            raise Failure("the board did not listen:\n" + self.output())

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line)

    def output(self):
        with self.lock:
            return "".join(self.lines)

    def wait(self, timeout=BOARD_END_TIMEOUT):
        try:
            status = self.proc.wait(timeout=timeout)
            self.reader.join(timeout=5)  # all it wrote, to the end
            return status
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure(f"the board did not end within {timeout} s:\n" + self.output())

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.kill()
        self.reader.join(timeout=5)
        if self.script_file is not None:
            os.unlink(self.script_file.name)


def gdb(args, board, commands, non_stop=False, elf=None):
    """gdb-multiarch on `elf` (by default the board's own) against the board, `commands` in order."""
    cmd = [args.gdb, "-batch", "-nx", "-ex", "set pagination off", "-ex", "set confirm off"]
    if non_stop:
        cmd += ["-ex", "set non-stop on"]
    cmd += ["-ex", f"target remote :{board.port}"]
    for c in commands:
        cmd += ["-ex", c]
    cmd.append(elf or board.elf)
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=GDB_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        raise Failure(f"gdb did not finish within {GDB_TIMEOUT} s:\n{e.stdout}\n{e.stderr}")
    return r.stdout + r.stderr


class Checks:
    def __init__(self):
        self.failed = []

    def match(self, text, pattern, what):
        m = re.search(pattern, text, re.MULTILINE)
        if not m:
            self.failed.append(f"{what}: no match for /{pattern}/")
        return m

    def true(self, cond, what):
        if not cond:
            self.failed.append(what)

    def done(self, *outputs):
        if self.failed:
            raise Failure("\n".join(self.failed) + "\n---- output ----\n" + "\n---- ----\n".join(outputs))


# ---- gdb sessions ----

def case_allstop(args):
    """Connect, PC at the reset handler, sizes, breakpoints on a loop task and on the ramp's
    interrupt handler after a ramp set through `set var`, the backtrace through the exception
    frame, stepi, registers, monitor time, detach."""
    board = Board(args, args.board, args.elf_dir, options=["--exit-on-detach"])
    try:
        out = gdb(args, board, [
            "info symbol $pc",
            "print sizeof(gBrushedObj)",
            "break gui_deviceControlUpdateTask",
            "continue",
            "bt",
            "print (*(unsigned int *)0x40002000 >> 19) & 1",
            "delete",
            "set var gBrushedObj.pwm1 = 20",
            "set var gBrushedObj.rampPWM1 = 1",
            "break TIMG0_IRQHandler",
            "continue",
            "bt",
            "print/x $pc",
            "stepi",
            "print/x $pc",
            "info registers",
            "info registers msp psp primask control",
            "monitor time",
            "detach",
        ])
        status = board.wait()
        c = Checks()
        c.match(out, r"^Reset_Handler in section \.text", "the PC at the reset handler")
        c.match(out, r"^\$1 = 64$", "sizeof(gBrushedObj)")
        c.match(out, r"^Breakpoint 1, (0x[0-9a-f]+ in )?gui_deviceControlUpdateTask", "the loop task's breakpoint")
        c.match(out, r"^#\d+ .*main \(\)", "the loop task called from main")
        c.match(out, r"^\$2 = 1$", "GPIOB's output register read through the board: nSleep (PB19) high")
        c.match(out, r"^Breakpoint 2, (0x[0-9a-f]+ in )?TIMG0_IRQHandler", "the interrupt handler's breakpoint")
        c.match(out, r"^#1 +<signal handler called>", "the backtrace through the exception frame")
        c.match(out, r"<signal handler called>\n(#\d+ .*\n)*#\d+ .*main \(\)", "and on down to main")
        pcs = re.findall(r"^\$\d+ = (0x[0-9a-f]+)$", out, re.MULTILINE)
        c.true(len(pcs) == 2 and pcs[0] != pcs[1], f"stepi moves the PC: {pcs}")
        for reg in ("r0", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "control"):
            c.match(out, rf"^{reg} +0x[0-9a-f]+", f"register {reg} shown")
        c.match(out, r"^virtual time \d+\.\d{6} s, \d+ cycles$", "monitor time")
        c.match(out, r"Detaching from program|detached", "detach")
        c.true(status == 0, f"the board ends with 0 after the detach, not {status}")
        c.match(board.output(), r"gdb: client detached", "the board saw the detach")
        c.done(out, board.output())
    finally:
        board.close()


WATCH_SCRIPT = """\
until deviceID == 1 within 50ms
wait 5ms
read 0x0B
wait 5ms
"""


def case_watch(args):
    """A write watchpoint on a host-visible field stops at the host's write (the script's
    single-register read sets ManReadCmd) and at the firmware's (it clears the flag when done);
    the script then ends the run and gdb hears the program exit."""
    board = Board(args, args.board, args.elf_dir, script=WATCH_SCRIPT)
    try:
        out = gdb(args, board, [
            "watch gBrushedObj.ManReadCmd",
            "continue",
            "continue",
            "bt 1",
            "delete",
            "continue",
        ])
        status = board.wait()
        c = Checks()
        c.match(out, r"Hardware watchpoint 1: gBrushedObj\.ManReadCmd", "a hardware watchpoint")
        c.match(out, r"Old value = false\nNew value = true", "the host's write")
        c.match(out, r"Old value = true\nNew value = false", "the firmware's write")
        c.match(out, r"New value = false\n(.*\n)*?#0 .*(regUpdateTask|regRead|KORVANQ1)", "in the firmware's code")
        c.match(out, r"\[Inferior 1 \(.*\) exited normally\]", "the end of the script ends the program")
        c.true(status == 0, f"the board ends with 0, not {status}")
        c.match(board.output(), r"host  read ", "the host's read went through")
        c.done(out, board.output())
    finally:
        board.close()


# Paced at a twentieth of real time (so that a slow build keeps up): the first print comes at
# about 10 ms of virtual time, the second at about 50 ms, after the input changed at 25 ms.
NONSTOP_SCRIPT = """\
analog 2 1.0
wait 25ms
analog 2 2.5
wait 20s
"""


def case_nonstop(args):
    """In non-stop mode, `print gBrushedObj` while the firmware runs (paced), twice,
    shows the supply reading the firmware keeps up to date move with the host's input."""
    board = Board(args, args.board, args.elf_dir, script=NONSTOP_SCRIPT, options=["--realtime", "0.05"])
    try:
        out = gdb(args, board, [
            "continue &",
            "shell sleep 0.2",
            "print gBrushedObj",
            "print gBrushedObj.VM_ADC",
            "monitor time",
            "shell sleep 0.8",
            "print gBrushedObj",
            "print gBrushedObj.VM_ADC",
            "monitor time",
            "kill",
        ], non_stop=True)
        status = board.wait()
        c = Checks()
        c.match(out, r"^\$1 = \{.*firmwareVersion", "the whole object printed while running")
        adc = [int(v) for v in re.findall(r"^\$[24] = (\d+)$", out, re.MULTILINE)]
        c.true(len(adc) == 2 and adc[0] != adc[1] and adc[0] > 0, f"VM_ADC read twice while running, moved: {adc}")
        times = [float(t) for t in re.findall(r"^virtual time (\d+\.\d+) s", out, re.MULTILINE)]
        c.true(len(times) == 2 and 0 < times[0] < times[1], f"virtual time moves on while printing: {times}")
        c.true(status == 0, f"the board ends with 0 after the kill, not {status}")
        c.done(out, board.output())
    finally:
        board.close()


# ---- the socket client's table against the real board ----

def frame(payload):
    return b"$" + payload + b"#" + b"%02x" % (sum(payload) % 256)


class Wire:
    """A client connection: packets out, replies in (acknowledged), every read with a timeout."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # as gdb does: no small write waits
        self.buf = b""

    def raw(self, data):
        self.sock.sendall(data)

    def recv_byte(self, timeout=5.0):
        if not self.buf:
            self._fill(timeout)
        b, self.buf = self.buf[:1], self.buf[1:]
        return b

    def _fill(self, timeout):
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        if not chunk:
            raise EOFError
        self.buf += chunk
        return True

    def packet(self, timeout=5.0):
        """The next packet's payload (acknowledgements before it skipped); None on timeout or close."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                m = re.search(rb"\$([^#$]*)#[0-9a-f]{2}", self.buf)
                if m:
                    self.buf = self.buf[m.end():]
                    self.sock.sendall(b"+")
                    return m.group(1)
                left = deadline - time.monotonic()
                if left <= 0 or not self._fill(left):
                    return None
        except EOFError:
            return None

    def drain(self, quiet):
        """Drops what arrives until the line is quiet for `quiet` seconds (at most 20 s)."""
        deadline = time.monotonic() + 20
        try:
            while self._fill(quiet) and time.monotonic() < deadline:
                pass
        except EOFError:
            pass
        self.buf = b""

    def ask(self, payload, timeout=5.0):
        self.sock.sendall(frame(payload))
        return self.packet(timeout)

    def close(self):
        self.sock.close()


def case_socket(args):
    """Bad packets, a second client, disconnects and the port in use, against the real board."""
    c = Checks()
    board = Board(args, args.board, args.elf_dir, options=["--exit-on-detach"])
    try:
        s = Wire(board.port)
        table = [
            (b"m2000zz00,4", b"E01"),      # non-hex digits
            (b"mffffffff,2", b"E02"),      # wraps
            (b"m30000000,4", b"E02"),      # nothing there
            (b"M20000000,4:0102", b"E01"), # wrong length
            (b"p99", b"E01"),              # no such register
            (b"qFrobnicate", b""),         # unsupported
            (b"pf", None),                 # the reset handler's address, checked below
        ]
        for sent, expected in table:
            got = s.ask(sent)
            if expected is not None:
                c.true(got == expected, f"{sent!r}: expected {expected!r}, got {got!r}")
        s.raw(b"$?#00")
        c.true(s.recv_byte() == b"-", "a bad checksum is answered with -")
        # a peripheral register reads through the board: the SPI block's first word answers
        got = s.ask(b"m40000000,4")
        c.true(got is not None and re.fullmatch(rb"[0-9a-f]{8}|E02", got) is not None, f"a read in the peripheral region: {got!r}")
        # all-stop: `c` is answered at the stop only; the interrupt byte stops the firmware
        s.raw(frame(b"c"))
        c.true(s.packet(timeout=0.3) is None, "no answer to c while the firmware runs")
        s.raw(b"\x03")
        c.true(s.packet() == b"T02thread:1;", "Ctrl-C stops it with SIGINT")
        # a byte of a peripheral register (they answer whole words) reads from its word
        word, byte = s.ask(b"m40002000,4"), s.ask(b"m40002002,1")
        c.true(word is not None and byte is not None and len(word) == 8 and word[4:6] == byte,
               f"GPIOB's output register as a word and its third byte: {word!r}, {byte!r}")
        # monitor reset halt: the core at its reset vector again
        reply = s.ask(b"qRcmd," + b"reset halt".hex().encode())
        c.true(reply is not None and b"halted at the reset handler" in bytes.fromhex(reply[1:].decode()),
               f"monitor reset halt says what it did: {reply!r}")
        c.true(s.packet() == b"OK", "monitor reset halt ends with OK")
        vector = s.ask(b"m4,4")
        c.true(vector is not None and s.ask(b"pf") == (int.from_bytes(bytes.fromhex(vector.decode()), "little") & ~1)
               .to_bytes(4, "little").hex().encode(), "after the reset the PC is the reset vector's")
        # a second client is refused with a message, the first goes on
        second = Wire(board.port)
        msg = second.packet()
        c.true(msg is not None and b"another GDB client is connected" in msg, f"the second client's message: {msg!r}")
        second.close()
        c.true(s.ask(b"qC") == b"QC1", "the first client is still served")
        # the port in use: a clear error, status 2, before anything runs
        other = subprocess.run([args.board, "run", board.elf, "--gdb", str(board.port), "--time", "1ms"],
                               capture_output=True, text=True, timeout=BOARD_END_TIMEOUT)
        c.true(other.returncode == 2, f"a second board on the port ends with 2, not {other.returncode}")
        c.match(other.stdout + other.stderr, r"cannot listen on 127\.0\.0\.1:\d+: Address already in use", "the port-in-use message")
        c.true("summary" not in other.stdout, "nothing ran on the second board")
        # leaving in the middle of a packet while halted: with --exit-on-detach, the run ends
        s.raw(b"$m2000")
        s.close()
        status = board.wait()
        c.true(status == 0, f"the board ends with 0 when its client leaves, not {status}")
        c.match(board.output(), r"gdb: connection lost in the middle of a packet", "the board saw the client go")
        c.done(board.output())
    finally:
        board.close()


def case_fuzz(args):
    """Random packets (well framed, random contents) and random bytes for a bounded time: the
    server answers on. (Random writes may well wreck the firmware: a fault then ends the run.)"""
    c = Checks()
    board = Board(args, args.board, args.elf_dir, options=["--exit-on-detach"])
    try:
        s = Wire(board.port)
        rng = random.Random(20261231)
        heads = [b"m", b"M", b"X", b"p", b"P", b"g", b"G", b"Z", b"z", b"q", b"Q", b"v", b"H", b"T", b"?", b"s", b"qRcmd,"]
        alphabet = b"0123456789abcdef,:;=}*#$x"
        end = time.monotonic() + 1.5
        sent = 0
        while time.monotonic() < end:
            junk = bytes(rng.choice(alphabet) if rng.random() < 0.7 else rng.randrange(256) for _ in range(rng.randrange(40)))
            if rng.random() < 0.3:
                s.raw(junk.replace(b"\x03", b""))
            else:
                s.raw(frame(rng.choice(heads) + junk.replace(b"$", b"").replace(b"#", b"")))
            sent += 1
            if sent % 20 == 0:
                s.drain(0.001)
        s.raw(b"#00")  # ends whatever packet the junk left open
        s.drain(0.5)
        c.true(s.ask(b"qC") == b"QC1", f"served after {sent} random sends")
        c.true(board.proc.poll() is None, "the board still runs")
        c.true(s.ask(b"D") == b"OK", "detach")
        status = board.wait()
        c.true(status == 0 or (status == 1 and "the firmware ended in a fault" in board.output()),
               f"the board ends with 0, or 1 for the firmware's fault, not {status}")
        print(f"{sent} random sends")
        c.done(board.output())
    finally:
        board.close()


def case_running_on(args):
    """A client that leaves while the firmware runs leaves it running; the next one reads memory
    while it runs (non-stop) and sees the firmware's time move; `k` ends the run."""
    board = Board(args, args.board, args.elf_dir)
    c = Checks()
    try:
        s = Wire(board.port)
        c.true(s.ask(b"Z0,0,2") == b"OK", "a breakpoint set")
        s.raw(frame(b"c"))
        time.sleep(0.2)
        s.close()
        s = Wire(board.port)
        c.true(s.ask(b"QNonStop:1") == b"OK", "non-stop mode")
        c.true(s.ask(b"?") == b"OK", "the firmware runs")

        def cycles():
            reply = s.ask(b"qRcmd," + b"time".hex().encode())
            text = bytes.fromhex(reply[1:].decode()).decode() if reply and reply.startswith(b"O") else ""
            c.true(s.packet() == b"OK", "monitor time ends with OK")
            m = re.search(r"(\d+) cycles", text)
            return int(m.group(1)) if m else -1

        a = cycles()
        rounds = 1000
        t0 = time.monotonic()
        for _ in range(rounds):
            c.true(s.ask(b"m20000000,40") is not None, "a read answered")
        per_read = (time.monotonic() - t0) / rounds
        b = cycles()
        c.true(0 < a < b, f"time moves while the client reads: {a} -> {b}")
        print(f"memory read round trip while running: {per_read * 1e3:.3f} ms")
        s.raw(frame(b"k"))
        status = board.wait()
        c.true(status == 0, f"the board ends with 0 after k, not {status}")
        c.match(board.output(), r"gdb: connection closed; the firmware runs on", "the first client's leaving")
        c.done(board.output())
    finally:
        board.close()


def case_nowait(args):
    """--gdb-no-wait: the firmware runs without a client (and --time ends the run); a client in
    all-stop mode that connects later halts it, and time then stands still."""
    c = Checks()
    alone = subprocess.run([args.board, "run", os.path.join(args.elf_dir, "fw_gui_ramp.elf"), "--gdb", "0",
                            "--gdb-no-wait", "--time", "300ms", "--quiet-spi", "--quiet-pins"],
                           capture_output=True, text=True, timeout=BOARD_END_TIMEOUT)
    c.true(alone.returncode == 0, f"a run without a client ends by itself with 0, not {alone.returncode}")
    c.match(alone.stdout, r"ran 0\.300000 s of virtual time", "the whole --time ran")
    board = Board(args, args.board, args.elf_dir, options=["--gdb-no-wait", "--exit-on-detach"])
    try:
        time.sleep(0.3)
        s = Wire(board.port)

        def cycles():
            reply = s.ask(b"qRcmd," + b"time".hex().encode())
            s.packet()
            m = re.search(rb"(\d+) cycles", bytes.fromhex(reply[1:].decode())) if reply else None
            return int(m.group(1)) if m else -1

        c.true(s.ask(b"?") == b"T05thread:1;", "an all-stop client halts the running firmware")
        a = cycles()
        time.sleep(0.2)
        b = cycles()
        c.true(a > 0, f"the firmware ran before the client came: {a} cycles")
        c.true(a == b, f"halted, time stands still: {a} -> {b}")
        c.true(s.ask(b"D") == b"OK", "detach")
        status = board.wait()
        c.true(status == 0, f"the board ends with 0 after the detach, not {status}")
        c.done(alone.stdout + alone.stderr, board.output())
    finally:
        board.close()


def case_lockup(args):
    """A core that locks up (a fault while taking HardFault: the stack points where nothing
    answers) stops the client's run with SIGSEGV; the run then ends with the firmware's fault."""
    c = Checks()
    board = Board(args, args.board, args.elf_dir, options=["--exit-on-detach"])
    try:
        s = Wire(board.port)
        c.true(s.ask(b"Pd=00000030") == b"OK", "SP to 0x30000000")
        c.true(s.ask(b"Pf=01000030") == b"OK", "PC to 0x30000001")
        s.raw(frame(b"c"))
        c.true(s.packet() == b"T0bthread:1;", "the lockup told as SIGSEGV")
        c.true(s.ask(b"D") == b"OK", "detach")
        status = board.wait()
        c.true(status == 1, f"the board ends with 1 for the firmware's fault, not {status}")
        c.match(board.output(), r"the firmware ended in a fault: lockup", "the fault named")
        c.done(board.output())
    finally:
        board.close()


# A register read that waits for the end of start-up.
RESET_SCRIPT = """\
read 0x0B
wait 5ms
"""


def case_reset(args):
    """A system reset after start-up, the debugger's (`monitor reset`) or the firmware's own
    request (AIRCR.SYSRESETREQ, written here by gdb): start-up runs again, and the script's register
    read, waiting for start-up's end, is served after the new one (not sent into it, where the
    reset handler's clearing of RAM would take the command back)."""
    c = Checks()
    outputs = []
    for how, command in (("monitor reset", "monitor reset"),
                         ("SYSRESETREQ", "set {unsigned int}0xE000ED0C = 0x05FA0004")):
        board = Board(args, args.board, args.elf_dir, script=RESET_SCRIPT)
        try:
            out = gdb(args, board, [
                "break platform::mainLoopReached",
                "continue",
                command,
                "delete",
                "continue",
            ])
            status = board.wait()
            outputs += [out, board.output()]
            c.match(out, r"Breakpoint 1, platform::mainLoopReached", f"{how}: start-up's end reached")
            c.true(status == 0, f"{how}: the board ends with 0, not {status}")
            c.match(board.output(), r"host  read GD_CNFG \(0x0B\) = 0x0020", f"{how}: the read served")
        finally:
            board.close()
    c.done(*outputs)


CHANGED_FLASH = "gdb: the client changed the flash; the board runner still knows the image of"


def case_load(args):
    """Flashing over the debug link: on a board that has run fw_gui_ramp's start-up, gdb's `load`
    writes another image (the register bridge) into flash and `compare-sections` finds it there;
    then, straight from the entry point that `load` sets or after `monitor reset`, the core runs
    the new code, not what it had decoded of the old: a breakpoint on a start-up step that only
    the bridge has is met. The board runner says that the flash changed, and says nothing when the
    image it started with is loaded again."""
    c = Checks()
    outputs = []
    bridge = os.path.join(args.elf_dir, "fw_bridge_nodelay.elf")
    for how, restart in (("from the entry point", []), ("after monitor reset", ["monitor reset"])):
        # A second of virtual time bounds a run that never meets the breakpoint.
        board = Board(args, args.board, args.elf_dir, options=["--time", "1s"])
        try:
            out = gdb(args, board, [
                "break platform::mainLoopReached",
                "continue",
                "delete",
                f"file {bridge}",
                "load",
                "compare-sections",
                *restart,
                "break app::wireInstance",
                "continue",
            ])
            outputs += [out, board.output()]
            c.match(out, r"Breakpoint 1, platform::mainLoopReached", f"{how}: the first image's start-up ran")
            c.match(out, r"Loading section \.text, size 0x[0-9a-f]+ lma 0x0", f"{how}: the image loaded")
            c.match(out, r"Section \.text, range 0x0 -- 0x[0-9a-f]+: matched\.", f"{how}: flash holds it")
            c.true("MIS-MATCHED" not in out, f"{how}: no section differs")
            c.match(out, r"Breakpoint 2, app::wireInstance", f"{how}: the loaded image's start-up step is met")
            c.true(board.output().count(CHANGED_FLASH) == 1, f"{how}: the board runner says once that the flash changed")
        finally:
            board.close()
    # The image the runner started with, loaded again: nothing changes, nothing to say.
    board = Board(args, args.board, args.elf_dir, options=["--time", "1s"])
    try:
        out = gdb(args, board, ["load", "compare-sections"])
        outputs += [out, board.output()]
        c.match(out, r"Section \.text, range 0x0 -- 0x[0-9a-f]+: matched\.", "the same image: flash holds it")
        c.true(CHANGED_FLASH not in board.output(), "the same image: no word of a changed flash")
    finally:
        board.close()
    c.done(*outputs)


CASES = {
    "load": case_load,
    "lockup": case_lockup,
    "nowait": case_nowait,
    "fuzz": case_fuzz,
    "allstop": case_allstop,
    "watch": case_watch,
    "nonstop": case_nonstop,
    "socket": case_socket,
    "running_on": case_running_on,
    "reset": case_reset,
}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--board", required=True)
    p.add_argument("--elf-dir", required=True)
    p.add_argument("--gdb", default="gdb-multiarch")
    p.add_argument("case", choices=sorted(CASES))
    args = p.parse_args()
    try:
        CASES[args.case](args)
    except Failure as e:
        print(f"FAILED {args.case}:\n{e}", file=sys.stderr)
        return 1
    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
