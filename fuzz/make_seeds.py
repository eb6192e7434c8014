#!/usr/bin/env python3
"""Writes the seeds of the elf_load and core_run fuzz targets (fuzz/corpus/<target>/), small
images built by hand: python3 fuzz/make_seeds.py. The files it writes are committed; run it again
only to change them."""
import os
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))
STACK_TOP = 0x20008000
RAM = 0x20000000


def vectors(reset, handlers=None, count=16):
    """A vector table: the initial SP, the reset vector (Thumb bit set), then `handlers`."""
    handlers = handlers or {}
    words = [STACK_TOP, reset | 1] + [0] * (count - 2)
    for n, address in handlers.items():
        words[n] = address | 1
    return struct.pack("<%dI" % count, *words)


def thumb(*halfwords):
    return struct.pack("<%dH" % len(halfwords), *halfwords)


def ldr_literal(rt, pc, literal):  # LDR Rt, [PC, #imm] for a word-aligned literal at `literal`
    return 0x4800 | rt << 8 | (literal - ((pc + 4) & ~3)) // 4


def branch_to(pc, target):  # B <target>
    return 0xE000 | (((target - pc - 4) // 2) & 0x7FF)


B_SELF = 0xE7FE
NOP = 0xBF00


def code_at(base, body_halfwords, literals=()):
    """Code at `base` followed by a word-aligned pool of `literals`."""
    code = thumb(*body_halfwords)
    if (base + len(code)) % 4:
        code += thumb(NOP)
    return code + struct.pack("<%dI" % len(literals), *literals)


# The programs, at 0x40 after a vector table of 16 words.
CODE = 0x40


def loop_program():
    return vectors(CODE) + code_at(CODE, [B_SELF])


def ram_counter_program():
    # r0 = RAM; r1 = 0; loop: adds r1, #1; str r1, [r0]; cmp r1, #200; bne loop; svc 0; b .
    # SVC handler: bx lr
    pool = CODE + 20
    body = [ldr_literal(0, CODE, pool), 0x2100, 0x3101, 0x6001, 0x29C8, 0xD1FB, 0xDF00, B_SELF, 0x4770, NOP]
    return vectors(CODE, {11: CODE + 16}) + code_at(CODE, body, [RAM])


def fault_program():
    # Reset: push, an undefined instruction; HardFault handler: an unaligned load, so lockup.
    body = [0xB501, 0xDE00, B_SELF, 0x2001, 0x6801, B_SELF]
    return vectors(CODE, {3: CODE + 6}) + code_at(CODE, body)


def peripheral_program():
    # r0 = GPIO A's power enable; r1 = [r0]; str r1, [r0, #4] (its reset control); WFI; b back
    pool = CODE + 12
    body = [ldr_literal(0, CODE, pool), 0x6801, 0x6041, 0xBF30, branch_to(CODE + 8, CODE), NOP]
    return vectors(CODE) + code_at(CODE, body, [0x40000800])


class Thumb:
    """Thumb code from `base`: halfwords, labels, branches to them and LDR Rt, =value with the
    literals in a pool after the code."""

    def __init__(self, base):
        self.base, self.ops, self.labels, self.literals, self.branches = base, [], {}, [], []

    def here(self):
        return self.base + 2 * len(self.ops)

    def label(self, name):
        self.labels[name] = self.here()
        return self

    def op(self, *halfwords):
        self.ops += halfwords
        return self

    def ldr(self, rt, value):
        self.literals.append((len(self.ops), rt, value))
        return self.op(0)

    def branch(self, target, cond=None):  # B, or B<cond> (0 EQ, 1 NE, ...)
        self.branches.append((len(self.ops), target, cond))
        return self.op(0)

    def finish(self):
        if self.here() % 4:
            self.op(NOP)
        pool, code = self.here(), list(self.ops)
        for i, (at, rt, _) in enumerate(self.literals):
            code[at] = ldr_literal(rt, self.base + 2 * at, pool + 4 * i)
        for at, target, cond in self.branches:
            offset = (self.labels[target] - (self.base + 2 * at) - 4) // 2
            code[at] = 0xE000 | offset & 0x7FF if cond is None else 0xD000 | cond << 8 | offset & 0xFF
        return thumb(*code) + struct.pack("<%dI" % len(self.literals), *[v for _, _, v in self.literals])


def delay_and_poll_program():
    # A delay loop of 4080 passes (SUBS, BNE), then a poll of GPIO A's power enable until it is set.
    t = Thumb(CODE).op(0x20FF, 0x0100)  # movs r0, #255; lsls r0, r0, #4
    t.label("delay").op(0x3801).branch("delay", cond=1)  # subs r0, #1; bne
    t.ldr(1, 0x40000800).label("poll").op(0x680A, 0x2A00).branch("poll", cond=0)  # ldr r2, [r1]; cmp r2, #0; beq
    t.label("end").branch("end")
    return vectors(CODE) + t.finish()


def exceptions_program():
    # Interrupt line 0 enabled and pended (its handler pends PendSV, which tail-chains), SVC, the
    # line again under PRIMASK with WFI, then the process stack (MSR PSP, CONTROL) and SVC from it.
    base = 4 * 48  # after a vector table with the interrupt lines
    t = Thumb(base)
    t.ldr(0, 0xE000E100).op(0x2101, 0x6001)  # NVIC ISER: movs r1, #1; str r1, [r0]
    t.ldr(0, 0xE000E200).op(0x6001)  # NVIC ISPR: pending, taken after the store
    t.op(0xDF00, 0xB672, 0x6001, 0xBF30, 0xB662)  # svc 0; cpsid i; pend again; wfi; cpsie i
    t.ldr(0, RAM + 0x400).op(0xF380, 0x8809)  # msr psp, r0
    t.op(0x2102, 0xF381, 0x8814, 0xDF01)  # movs r1, #2; msr control, r1; svc 1
    t.label("idle").op(0xBF30).branch("idle")
    t.label("irq0").ldr(2, 0xE000ED04).ldr(3, 0x10000000).op(0x6013, 0x4770)  # ICSR.PENDSVSET; bx lr
    t.label("pendsv").op(0x4770)
    t.label("svc").op(0x4770)
    code = t.finish()
    return vectors(base, {11: t.labels["svc"], 14: t.labels["pendsv"], 16: t.labels["irq0"]}, count=48) + code


# ---- ELF files for elf_load ----

EHDR = struct.Struct("<16sHHIIIIIHHHHHH")
PHDR = struct.Struct("<8I")
SHDR = struct.Struct("<10I")
SYM = struct.Struct("<IIIBBH")
PT_LOAD, SHT_SYMTAB, SHT_STRTAB = 1, 2, 3
STT_OBJECT, STT_FUNC = 1, 2


def elf(segments, symbols=(), entry=CODE | 1):
    """An ARM executable: `segments` as (paddr, vaddr, bytes, memsz), `symbols` as (name, value,
    size, type); a symbol table with its string table when there are symbols."""
    phoff = EHDR.size
    data_at = phoff + PHDR.size * len(segments)
    blobs, headers = b"", []
    for paddr, vaddr, data, memsz in segments:
        headers.append(PHDR.pack(PT_LOAD, data_at + len(blobs), vaddr, paddr, len(data), memsz, 5, 4))
        blobs += data
        blobs += b"\0" * (-len(blobs) % 4)
    body = b"".join(headers) + blobs
    shoff = shnum = 0
    if symbols:
        strtab = b"\0"
        syms = SYM.pack(0, 0, 0, 0, 0, 0)
        for name, value, size, kind in symbols:
            syms += SYM.pack(len(strtab), value, size, 0x10 | kind, 0, 1)
            strtab += name.encode() + b"\0"
        strtab += b"\0" * (-len(strtab) % 4)
        symoff = EHDR.size + len(body)
        stroff = symoff + len(syms)
        shoff = stroff + len(strtab)
        shnum = 3
        sections = SHDR.pack(*[0] * 10)
        sections += SHDR.pack(0, SHT_SYMTAB, 0, 0, symoff, len(syms), 2, 1, 4, SYM.size)
        sections += SHDR.pack(0, SHT_STRTAB, 0, 0, stroff, len(strtab), 0, 0, 1, 0)
        body += syms + strtab + sections
    ident = b"\x7fELF\x01\x01\x01" + b"\0" * 9
    header = EHDR.pack(ident, 2, 40, 1, entry, phoff, shoff, 0, EHDR.size, PHDR.size, len(segments), SHDR.size, shnum, 0)
    return header + body


def write(target, name, data):
    directory = os.path.join(ROOT, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    write("elf_load", "loop.elf", elf([(0, 0, loop_program(), len(loop_program()))]))
    counter = ram_counter_program()
    write("elf_load", "variables.elf", elf(
        [(0, 0, counter, len(counter)), (len(counter), RAM, b"", 0x80), (STACK_TOP - 0x100, STACK_TOP - 0x100, b"", 0x100)],
        [("gBrushedObj", RAM, 0x40, STT_OBJECT), ("gDeviceSpiReg", RAM + 0x40, 100, STT_OBJECT),
         ("Reset_Handler", CODE | 1, 20, STT_FUNC), ("_ZN8platform15mainLoopReachedEv", CODE + 14 | 1, 2, STT_FUNC)]))
    fault = fault_program()
    write("elf_load", "fault.elf", elf([(0, 0, fault, len(fault)), (len(fault), RAM + 0x100, b"\1\2\3\4", 8)],
                                       [("HardFault_Handler", CODE + 6 | 1, 4, STT_FUNC)]))
    # core_run: the flash contents, then the debugger's choices and their count (fuzz/core_run_fuzz.cpp).
    write("core_run", "loop.bin", loop_program() + b"\0")
    write("core_run", "fault.bin", fault_program() + b"\0")
    write("core_run", "peripheral.bin", peripheral_program() + b"\0")
    write("core_run", "delay-and-poll.bin", delay_and_poll_program() + b"\0")
    write("core_run", "exceptions.bin", exceptions_program() + b"\0")
    exceptions = exceptions_program()
    write("elf_load", "exceptions.elf", elf([(0, 0, exceptions, len(exceptions))], entry=4 * 48 | 1))
    choices = bytes(range(0x10, 0x30)) + b"\x01"  # the last consumed first: a debugger attached
    write("core_run", "ram-counter-debugged.bin", ram_counter_program() + choices + bytes([len(choices)]))


if __name__ == "__main__":
    main()
