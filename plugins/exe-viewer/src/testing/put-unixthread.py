#!/usr/bin/env python3
"""Replaces the LC_MAIN command of a Mach-O executable in obj2yaml form with
an LC_UNIXTHREAD command whose program counter is the same entry point, as
older linkers wrote it. The state is all zeros but for the counter.

  put-unixthread.py IN.yaml OUT.yaml FLAVOR COUNT PC_OFFSET PC_WIDTH

COUNT is in 32-bit words, PC_OFFSET and PC_WIDTH in bytes; the file must be
little-endian and have room after its load commands (ld64.lld -headerpad).
"""
import re
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
flavor, count, pc_offset, pc_width = map(int, sys.argv[3:7])
yaml = open(src).read()
text_vmaddr = int(re.search(r"segname:\s+__TEXT\n\s+vmaddr:\s+(\d+)", yaml).group(1))
main = re.search(r"  - cmd:\s+LC_MAIN\n\s+cmdsize:\s+24\n\s+entryoff:\s+(\d+)\n\s+stacksize:\s+\d+\n", yaml)
state = bytearray(count * 4)
state[pc_offset:pc_offset + pc_width] = (text_vmaddr + int(main.group(1))).to_bytes(pc_width, "little")
payload = struct.pack("<II", flavor, count) + bytes(state)
size = 8 + len(payload)
command = "  - cmd:             LC_UNIXTHREAD\n    cmdsize:         %d\n    PayloadBytes:    [ %s ]\n" % (
    size, ", ".join("0x%02X" % b for b in payload))
yaml = yaml[:main.start()] + command + yaml[main.end():]
yaml = re.sub(r"sizeofcmds:\s+(\d+)", lambda m: "sizeofcmds:      %d" % (int(m.group(1)) + size - 24), yaml, count=1)
open(dst, "w").write(yaml)
