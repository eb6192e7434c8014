#!/usr/bin/env python3
"""Worst-case stack of a Cortex-M0+ firmware image, proved from the call graph.

Every function of the image and its frame size come from the compiler's call-graph files
(-fcallgraph-info=su, the same figures as -fstack-usage) of the objects linked into the image,
and from its disassembly: the registers its pushes save and its `sub sp` adjustments. A frame is
the larger of the two: the compiler's figure leaves out the area where a function spills the
register part of an argument passed by value (`sub sp, #16` before the push of a function that
takes the 32-byte driver instance), which the code does reserve. Functions the compiler did not
describe (run-time library routines, inline assembly) are sized from their disassembly alone. Calls are
the union of the compiler's edges and the linked code's `bl` and tail branches, restricted to
functions that are in the image.

The worst case is the deepest chain from Reset_Handler (through main), plus the deepest chain of
any handler in the vector table (handlers do not preempt each other), plus the exception frame.
Recursion, an indirect call or a frame of unbounded size makes the proof impossible and fails it,
as does a total above the limit.

Usage: stack_report.py --limit N --exception-frame N [--output FILE] IMAGE.elf OBJECT...
"""
import argparse
import os
import re
import subprocess
import sys

NODE_RE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE_RE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
BYTES_RE = re.compile(r"(\d+) bytes \(([a-z,]+)\)")
FUNC_RE = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
INSN_RE = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
BRANCH_RE = re.compile(r"^b(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|hs|lo|al)?(\.n|\.w)?$")
TARGET_RE = re.compile(r"<([^>+]+)>\s*$")
PUSH_RE = re.compile(r"\{([^}]*)\}")
SUBSP_RE = re.compile(r"^sp,\s*(?:sp,\s*)?#(\d+)")

INDIRECT = "__indirect_call"


class Function:
    def __init__(self, name):
        self.name = name
        self.label = name
        self.frame = None  # bytes, from the compiler
        self.bounded = True
        self.calls = set()
        self.indirect = False


def side_file(obj, ext):
    base, _ = os.path.splitext(obj)
    return base + ext


def symbol_of(title):
    # Functions with internal linkage are titled "<source file>:<symbol>"; the linked image knows
    # them by the symbol alone. Two of the same name in different files are merged, keeping the
    # larger frame and every call of both (an over-estimate, never an under-estimate).
    return title.rsplit(":", 1)[-1]


def read_callgraph(objects, funcs):
    for obj in objects:
        ci = side_file(obj, ".ci")
        if not os.path.exists(ci):
            raise SystemExit(f"stack proof: no call graph for {obj} (expected {ci})")
        with open(ci, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = NODE_RE.search(line)
                if m:
                    title, label = symbol_of(m.group(1)), m.group(2)
                    b = BYTES_RE.search(label)
                    if b:
                        fn = funcs.setdefault(title, Function(title))
                        fn.label = label.split("\\n")[0]
                        size = int(b.group(1))
                        fn.frame = size if fn.frame is None else max(fn.frame, size)
                        if b.group(2) == "dynamic":
                            fn.bounded = False
                    continue
                m = EDGE_RE.search(line)
                if m:
                    src, dst = symbol_of(m.group(1)), symbol_of(m.group(2))
                    fn = funcs.setdefault(src, Function(src))
                    if dst == INDIRECT:
                        fn.indirect = True
                    else:
                        fn.calls.add(dst)


def read_disassembly(objdump, elf):
    """Per linked function: frame size estimated from its code, direct callees, indirect calls."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf], check=True, capture_output=True,
                         text=True).stdout
    code = {}
    current = None
    for line in out.splitlines():
        m = FUNC_RE.match(line)
        if m:
            current = m.group(2)
            code[current] = {"frame": 0, "calls": set(), "indirect": False}
            continue
        if current is None:
            continue
        m = INSN_RE.match(line)
        if not m:
            continue
        mnemonic, operands = m.group(2), m.group(3)
        info = code[current]
        if mnemonic == "push":
            p = PUSH_RE.search(operands)
            if p:
                info["frame"] += 4 * len([r for r in p.group(1).split(",") if r.strip()])
        elif mnemonic in ("sub", "subs") and operands.startswith("sp"):
            s = SUBSP_RE.match(operands)
            if s:
                info["frame"] += int(s.group(1))
        elif mnemonic == "bl" or BRANCH_RE.match(mnemonic):
            t = TARGET_RE.search(operands)
            if t and t.group(1) != current:
                info["calls"].add(t.group(1))
        elif mnemonic == "blx":
            info["indirect"] = True
        # `bx rN` is how Thumb-1 code returns after popping the return address into rN.
    return code


def vector_handlers(objdump, nm, elf):
    """Names of the handlers in words 1..47 of interruptVectors (word 1 is the reset entry)."""
    syms = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    by_addr = {}
    table = None
    for line in syms.splitlines():
        parts = line.split()
        if len(parts) == 3:
            addr = int(parts[0], 16)
            if parts[1] in "Tt":
                by_addr.setdefault(addr & ~1, parts[2])
            if parts[2] == "interruptVectors":
                table = addr
    if table is None:
        raise SystemExit("stack proof: the image has no interruptVectors")
    dump = subprocess.run([objdump, "-s", f"--start-address={table}", f"--stop-address={table + 48 * 4}", elf],
                          check=True, capture_output=True, text=True).stdout
    data = bytearray()
    for line in dump.splitlines():
        m = re.match(r"^\s*[0-9a-f]+\s+((?:[0-9a-f]{1,8}\s){1,4})", line)
        if m and not line.startswith("Contents"):
            for word in m.group(1).split():
                data += bytes.fromhex(word)
    words = [int.from_bytes(data[i:i + 4], "little") for i in range(0, min(len(data), 48 * 4), 4)]
    if len(words) != 48:
        raise SystemExit("stack proof: cannot read the 48 words of interruptVectors")
    handlers = []
    for w in words[1:]:
        if w == 0:
            continue
        name = by_addr.get(w & ~1)
        if name is None:
            raise SystemExit(f"stack proof: vector entry {w:#x} is not a function of the image")
        handlers.append(name)
    return handlers[0], sorted(set(handlers[1:]))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", default="arm-none-eabi-objdump")
    parser.add_argument("--nm", default="arm-none-eabi-nm")
    parser.add_argument("--limit", type=int, required=True)
    parser.add_argument("--exception-frame", type=int, required=True)
    parser.add_argument("--output")
    parser.add_argument("elf")
    parser.add_argument("objects", nargs="*")
    args = parser.parse_args()

    funcs = {}
    read_callgraph(args.objects, funcs)
    code = read_disassembly(args.objdump, args.elf)
    linked = set(code)
    for name, info in code.items():
        fn = funcs.setdefault(name, Function(name))
        if fn.frame is None:
            fn.indirect = fn.indirect or info["indirect"]
        fn.frame = max(fn.frame or 0, info["frame"])
        fn.calls |= info["calls"]
    problems = []
    memo = {}

    def deepest(name, path):
        if name in path:
            problems.append("recursion: " + " > ".join(path[path.index(name):] + [name]))
            return 0, [name]
        if name in memo:
            return memo[name]
        fn = funcs[name]
        if not fn.bounded:
            problems.append(f"{fn.label}: frame of unbounded size")
        if fn.indirect:
            problems.append(f"{fn.label}: indirect call, its callee cannot be bounded")
        best, chain = 0, []
        for callee in sorted(fn.calls):
            if callee not in linked:
                continue  # expanded inline by the compiler; not in the image
            d, c = deepest(callee, path + [name])
            if d > best:
                best, chain = d, c
        memo[name] = (fn.frame + best, [name] + chain)
        return memo[name]

    def describe(chain):
        return " > ".join(f"{funcs[n].label} {funcs[n].frame}" for n in chain)

    reset, handlers = vector_handlers(args.objdump, args.nm, args.elf)
    main_depth, main_chain = deepest(reset, [])
    handler_depth, handler_chain = 0, []
    for h in handlers:
        d, c = deepest(h, [])
        if d > handler_depth:
            handler_depth, handler_chain = d, c
    total = main_depth + handler_depth + args.exception_frame
    image = os.path.splitext(os.path.basename(args.elf))[0]
    summary = (f"{image}: worst-case stack {total} of {args.limit} bytes (main chain {main_depth} + handler chain "
               f"{handler_depth} + exception frame {args.exception_frame})")
    details = (f"  main chain    {main_depth:4d}: {describe(main_chain)}\n"
               f"  handler chain {handler_depth:4d}: {describe(handler_chain) if handler_chain else '-'}\n")
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(f"{total}\n{summary}\n{details}")
    print(summary)
    for p in sorted(set(problems)):
        print(f"{image}: stack proof impossible: {p}", file=sys.stderr)
    if problems:
        return 1
    if total > args.limit:
        print(f"{image}: worst-case stack {total} bytes exceeds the {args.limit}-byte stack\n{details}",
              file=sys.stderr, end="")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
