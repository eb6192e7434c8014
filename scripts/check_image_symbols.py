#!/usr/bin/env python3
"""Fails when a firmware ELF contains heap, constructor or exception support.

The firmware allocates nothing, has no global constructors and no exception handling; if one of
these symbols shows up, something pulled in the runtime support for it.
Usage: check_image_symbols.py [--nm NM] IMAGE.elf
"""
import argparse
import re
import subprocess
import sys

FORBIDDEN = [
    (r"^(malloc|free|calloc|realloc|_malloc_r|_free_r|_calloc_r|_realloc_r)$", "heap"),
    (r"^(_sbrk|_sbrk_r|sbrk)$", "heap"),
    (r"^__libc_init_array$", "constructors"),
    (r"^(atexit|__register_exitproc|__cxa_atexit)$", "destructors"),
    (r"^__cxa_", "C++ runtime (exceptions, guards or destructors)"),
    (r"^__gxx_personality", "exceptions"),
    (r"^_Unwind_", "exceptions"),
    (r"^__aeabi_unwind_cpp_pr", "exceptions"),
    (r"^_Znw|^_Zna|^_Zdl|^_Zda", "heap (operator new/delete)"),
]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="arm-none-eabi-nm")
    parser.add_argument("elf")
    args = parser.parse_args()

    out = subprocess.run([args.nm, args.elf], check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.split()
        if not parts:
            continue
        name = parts[-1]
        for pattern, what in FORBIDDEN:
            if re.search(pattern, name):
                found.append(f"{name} ({what})")
    if found:
        print(f"{args.elf}: the image must not contain:", file=sys.stderr)
        for f in sorted(set(found)):
            print(f"  {f}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
