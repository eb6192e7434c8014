#!/usr/bin/env python3
"""Size report of the firmware images: flash, static RAM and the proved worst-case stack.

Flash is every allocated section placed in flash (vector table, code, constants, unwind index);
static RAM is every allocated section in RAM except the reserved stack. The worst-case stack is
the figure the stack proof left next to each image (<image>.stack.txt).
Usage: size_report.py [--readelf READELF] [--output FILE] IMAGE.elf...
"""
import argparse
import os
import subprocess
import sys

RAM_START = 0x20000000
FLASH_BYTES = 128 * 1024
RAM_BYTES = 32 * 1024
STACK_BYTES = 512


def sections(readelf, elf):
    out = subprocess.run([readelf, "-S", "-W", elf], check=True, capture_output=True, text=True).stdout
    result = []
    for line in out.splitlines():
        line = line.strip()
        if not line.startswith("["):
            continue
        fields = line[line.index("]") + 1:].split()
        if len(fields) < 7 or fields[0] == "Name":
            continue
        name, _type, addr, _off, size, _es, flags = fields[:7]
        result.append((name, int(addr, 16), int(size, 16), flags))
    return result


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--readelf", default="arm-none-eabi-readelf")
    parser.add_argument("--output")
    parser.add_argument("elves", nargs="+")
    args = parser.parse_args()

    rows = []
    for elf in args.elves:
        flash = ram = 0
        for name, addr, size, flags in sections(args.readelf, elf):
            if "A" not in flags or name == ".stack":
                continue
            if addr >= RAM_START:
                ram += size
            else:
                flash += size
        image = os.path.splitext(os.path.basename(elf))[0]
        stack_file = os.path.splitext(elf)[0] + ".stack.txt"
        stack = "?"
        if os.path.exists(stack_file):
            with open(stack_file, encoding="utf-8") as f:
                stack = f.readline().strip()
        rows.append((image, flash, ram, stack))

    width = max(len(r[0]) for r in rows)
    lines = [
        f"Firmware images for the Cortex-M0+ ({FLASH_BYTES // 1024} KB flash, {RAM_BYTES // 1024} KB RAM, "
        f"{STACK_BYTES}-byte stack at the top of RAM)",
        f"{'image':<{width}}  {'flash':>7}  {'static RAM':>10}  {'stack (worst case)':>18}",
    ]
    for image, flash, ram, stack in rows:
        lines.append(f"{image:<{width}}  {flash:>7}  {ram:>10}  {stack:>18}")
    text = "\n".join(lines) + "\n"
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    print(text, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
