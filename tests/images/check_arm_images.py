#!/usr/bin/env python3
"""Checks the linked Cortex-M0+ images as a debugger and the processor see them.

For every ELF:
  - the vector table: 48 words at address 0, word 0 the top of the 32 KB RAM, word 1 Reset_Handler,
    line 5 the ADC handler (all images but the minimal H-bridge), line 16 the ramp handler
    (host-driven images only), Default_Handler in every other entry the Cortex-M0+ can take,
    zero in the reserved entries; every handler address has the Thumb bit;
  - the host-visible variables through gdb's view of the debug information: every field of
    gBrushedObj at its contract offset with its size, the object's size (64 with VM_ADC, 60
    without), the 50 slots of gDeviceSpiReg at 2 * address (100 bytes), and none of them in the
    minimal H-bridge image.
Usage: check_arm_images.py [--gdb GDB] [--nm NM] [--readelf READELF] IMAGE.elf...
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

RAM_TOP = 0x20000000 + 32 * 1024
RESERVED = {4, 5, 6, 7, 8, 9, 10, 12, 13}

HOST_DRIVEN = {
    "fw_gui_gatedrive", "fw_gui_gatedrive_direct", "fw_gui_xadjust", "fw_gui_ramp", "fw_gui_ramp_live",
    "fw_gui_basic", "fw_gui_ramp_ipropi_pins", "fw_gui_ramp_ipropi_mirror",
}
REGISTER_BRIDGE = {
    "fw_bridge_10ms", "fw_bridge_100ms", "fw_bridge_nodelay_fullmirror", "fw_bridge_nodelay",
    "fw_bridge_snapshot_xtal",
}
STANDALONE = {"fw_demo_standalone"}
MINIMAL = {"fw_hbridge_forward"}

# (offset, field, size) of the device object.
DEVICE_OBJECT = [
    (0, "firmwareVersion", 4), (4, "deviceID", 2), (6, "bridgeMode", 1), (7, "nSleep", 1),
    (8, "nFault", 1), (9, "drvoff", 1), (10, "clrFlt", 1), (11, "Loadhighlow", 1),
    (12, "ipropiAdc", 2), (14, "ipropiAdcmax", 2), (16, "accRate1", 2), (18, "accRate2", 2),
    (20, "accRate3", 2), (22, "accRate4", 2), (24, "en_gd_in1", 1), (25, "ph_gd_in2", 1),
    (26, "pwm1", 1), (27, "pwm2", 1), (28, "PWM1freq", 4), (32, "PWM2freq", 4), (36, "GD_PWM_freq", 4),
    (40, "ManWriteAddr", 2), (42, "ManReadAddr", 2), (44, "ManWriteData", 2), (46, "ManReadData", 2),
    (48, "WriteCmd", 1), (49, "ManWriteCmd", 1), (50, "ManReadCmd", 1), (51, "ReadCmd", 1),
    (52, "drvModeChanged", 1), (53, "IPROPIChanged", 1), (54, "rampin1", 1), (55, "rampin2", 1),
    (56, "rampPWM1", 1), (57, "rampPWM2", 1), (58, "revID", 2),
]
VM_ADC = (60, "VM_ADC", 2)

REGISTERS = [
    "IC_STAT_1", "IC_STAT_2", "GD_STAT", "HB_STAT1", "HB_STAT2", "EC_HEAT_ITRIP_STAT", "HS_STAT",
    "SPARE_STAT1", "SPARE_STAT2", "IC_CNFG1", "IC_CNFG2", "GD_CNFG", "GD_IDRV_CNFG", "GD_VGS_CNFG",
    "GD_VDS_CNFG", "GD_CSA_CNFG", "GD_AGD_CNFG", "GD_PDR_CNFG", "GD_STC_CNFG", "GD_SPARE_CNFG1",
    "HB_ITRIP_DG", "HB_OUT_CNFG1", "HB_OUT_CNFG2", "HB_OCP_CNFG", "HB_OL_CNFG1", "HB_OL_CNFG2",
    "HB_SR_CNFG", "HB_ITRIP_CNFG", "HB_ITRIP_FREQ", "HS_HEAT_OUT_CNFG", "HS_OC_CNFG", "HS_OL_CNFG",
    "HS_REG_CNFG1", "HS_REG_CNFG2", "HS_PWM_FREQ_CNFG", "HEAT_CNFG", "EC_CNFG", "SPARE_CNFG1",
    "SPARE_CNFG2", "SPARE_CNFG3", "SPARE_CNFG4", "IC_CTRL", "GD_HB_CTRL", "HS_EC_HEAT_CTRL",
    "OUT7_PWM_DC", "OUT8_PWM_DC", "OUT9_PWM_DC", "OUT10_PWM_DC", "OUT11_PWM_DC", "OUT12_PWM_DC",
]



class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, image, what):
        if not ok:
            self.items.append(f"{image}: {what}")


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def read_words(readelf, elf, address, count):
    out = subprocess.run([readelf, "-x", ".text", elf], check=True, capture_output=True, text=True).stdout
    data = bytearray()
    base = None
    for line in out.splitlines():
        m = re.match(r"^\s+0x([0-9a-f]+)\s+((?:[0-9a-f]{2,8}\s){1,4})", line)
        if m:
            if base is None:
                base = int(m.group(1), 16)
            for word in m.group(2).split():
                data += bytes.fromhex(word)
    start = address - base
    return [int.from_bytes(data[start + 4 * i:start + 4 * i + 4], "little") for i in range(count)]


def check_vectors(f, image, elf, args):
    syms = symbols(args.nm, elf)
    f.check(syms.get("interruptVectors") == 0, image, "interruptVectors is not at address 0")
    words = read_words(args.readelf, elf, syms.get("interruptVectors", 0), 48)
    f.check(words[0] == RAM_TOP, image, f"word 0 is {words[0]:#x}, not the top of RAM {RAM_TOP:#x}")

    def expect(index, name):
        want = syms.get(name)
        if want is None:
            f.check(False, image, f"vector {index}: the image has no {name}")
            return
        f.check(words[index] == (want | 1), image,
                f"vector {index} is {words[index]:#x}, expected {name} at {want | 1:#x}")

    expect(1, "Reset_Handler")
    for index in range(2, 48):
        if index in RESERVED:
            f.check(words[index] == 0, image, f"reserved vector {index} is {words[index]:#x}, not 0")
        elif index == 16 + 5 and image not in MINIMAL:
            expect(index, "ADC1_IRQHandler")
        elif index == 16 + 16 and image in HOST_DRIVEN:
            expect(index, "TIMG0_IRQHandler")
        else:
            expect(index, "Default_Handler")
    if image in MINIMAL:
        f.check("ADC1_IRQHandler" not in syms, image, "the minimal H-bridge image has an ADC handler")
    if image not in HOST_DRIVEN:
        f.check("TIMG0_IRQHandler" not in syms, image, "only host-driven images have the ramp handler")


# Run inside gdb: every data member of a variable, base classes flattened, with its byte offset
# and size, then the variable's size; or NONE when the image has no such variable.
GDB_LAYOUT = r"""
import gdb
def members(t, base):
    t = t.strip_typedefs()
    for f in t.fields():
        if f.is_base_class:
            members(f.type, base + f.bitpos // 8)
        elif not hasattr(f, "enumval") and f.name is not None and f.bitpos is not None:
            print("MEMBER %s %d %d" % (f.name, base + f.bitpos // 8, f.type.strip_typedefs().sizeof))
sym = gdb.lookup_global_symbol(VARIABLE) or gdb.lookup_static_symbol(VARIABLE)
if sym is None:
    print("NONE")
else:
    members(sym.type, 0)
    print("SIZE %d" % sym.type.strip_typedefs().sizeof)
"""


def gdb_layout(gdb, elf, variable):
    """{member: (offset, size)} and the total size as gdb reads them from the debug information."""
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
        script.write(f"VARIABLE = {variable!r}\n" + GDB_LAYOUT)
    try:
        out = subprocess.run([gdb, "-batch", "-nx", "-ex", f"source {script.name}", elf], capture_output=True,
                             text=True, check=True).stdout
    finally:
        os.unlink(script.name)
    if "NONE" in out.split():
        return None, None
    members, size = {}, None
    for line in out.splitlines():
        parts = line.split()
        if parts[:1] == ["MEMBER"]:
            members[parts[1]] = (int(parts[2]), int(parts[3]))
        elif parts[:1] == ["SIZE"]:
            size = int(parts[1])
    return members, size


def check_layout(f, image, elf, args):
    obj, obj_size = gdb_layout(args.gdb, elf, "gBrushedObj")
    mirror, mirror_size = gdb_layout(args.gdb, elf, "gDeviceSpiReg")
    if image in MINIMAL:
        f.check(obj is None, image, "gBrushedObj is visible in the minimal H-bridge image")
        f.check(mirror is None, image, "gDeviceSpiReg is visible in the minimal H-bridge image")
        return
    if obj is None:
        f.check(False, image, "gdb finds no gBrushedObj")
    else:
        fields = DEVICE_OBJECT + ([VM_ADC] if image in HOST_DRIVEN else [])
        for offset, name, size in fields:
            f.check(obj.get(name) == (offset, size), image,
                    f"gBrushedObj.{name} is (offset, size) {obj.get(name)}, expected {(offset, size)}")
        f.check(set(obj) == {n for _, n, _ in fields}, image,
                f"gBrushedObj has other members: {sorted(set(obj) - {n for _, n, _ in fields})}")
        f.check(obj_size == (64 if image in HOST_DRIVEN else 60), image, f"gBrushedObj is {obj_size} bytes")
    has_mirror = image in HOST_DRIVEN or image in REGISTER_BRIDGE
    if not has_mirror:
        f.check(mirror is None, image, "gDeviceSpiReg is present although the image has no mirror")
        return
    if mirror is None:
        f.check(False, image, "gdb finds no gDeviceSpiReg")
        return
    names = list(REGISTERS)
    if image == "fw_gui_ramp_ipropi_mirror":
        names[37] = "HS_OCP_DG"
    for address, name in enumerate(names):
        f.check(mirror.get(name) == (2 * address, 2), image,
                f"gDeviceSpiReg.{name} is (offset, size) {mirror.get(name)}, expected {(2 * address, 2)}")
    f.check(len(mirror) == 50, image, f"gDeviceSpiReg has {len(mirror)} members, not 50")
    f.check(mirror_size == 100, image, f"gDeviceSpiReg is {mirror_size} bytes")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--gdb", default="gdb-multiarch")
    parser.add_argument("--nm", default="arm-none-eabi-nm")
    parser.add_argument("--readelf", default="arm-none-eabi-readelf")
    parser.add_argument("elves", nargs="+")
    args = parser.parse_args()
    f = Failures()
    for elf in args.elves:
        image = os.path.splitext(os.path.basename(elf))[0]
        if not os.path.exists(elf):
            f.check(False, image, f"no ELF at {elf}")
            continue
        check_vectors(f, image, elf, args)
        check_layout(f, image, elf, args)
    for item in f.items:
        print(item, file=sys.stderr)
    print(f"{len(args.elves)} images checked, {len(f.items)} problems")
    return 1 if f.items else 0


if __name__ == "__main__":
    sys.exit(main())
