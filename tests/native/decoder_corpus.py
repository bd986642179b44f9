#!/usr/bin/python3
"""Inputs for the decoder's differential check and fuzzer: the first bytes
of every exported function of every PE library that Wine ships (32-bit and
64-bit: real compiler output), and the prologue table of the unit tests (as
the program prologue_table writes it from the header).

An input is one flags byte (bit 0: x64 mode; bits 1-2: where the trampoline
goes) followed by the code. Writes ENTRIES_FILE, every distinct input as a
length byte and the input, and SEED_DIR, one file per input that starts with
bytes no earlier one started with (the fuzzer's seeds; the full set would be
a hundred thousand files).
Usage: decoder_corpus.py ENTRIES_FILE SEED_DIR PROLOGUE_CASES
"""
import glob
import hashlib
import os
import struct
import sys

ENTRY_BYTES = 32
SEED_KEY = 1 + 8   # flags and the first code bytes
SCN_MEM_EXECUTE = 0x20000000

# Wine's PE libraries per architecture, wherever the distribution put them.
WINE_DIRS = {
    0: ["/usr/lib/wine/i386-windows", "/usr/lib/i386-linux-gnu/wine/i386-windows"],
    1: ["/usr/lib/wine/x86_64-windows", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"],
}


def export_entries(data):
    """The first bytes of each exported function of a PE image (file layout),
    every structure checked against the file's size before it is read."""
    def u16(off):
        return struct.unpack_from("<H", data, off)[0] if off + 2 <= len(data) else None

    def u32(off):
        return struct.unpack_from("<I", data, off)[0] if off + 4 <= len(data) else None

    if len(data) < 0x40 or data[:2] != b"MZ":
        return
    pe = u32(0x3C)
    if pe is None or data[pe:pe + 4] != b"PE\0\0":
        return
    sections = u16(pe + 6)
    opt_size = u16(pe + 20)
    opt = pe + 24
    magic = u16(opt)
    if sections is None or opt_size is None or magic not in (0x10B, 0x20B):
        return
    dirs = opt + (96 if magic == 0x10B else 112)
    if dirs + 8 > opt + opt_size:
        return
    export_rva, export_size = u32(dirs), u32(dirs + 4)
    table = []
    for i in range(sections):
        s = opt + opt_size + 40 * i
        if s + 40 > len(data):
            return
        vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
        flags = u32(s + 36)
        table.append((va, max(vsize, rawsize), rawptr, rawsize, flags))

    def where(rva):
        for va, size, rawptr, rawsize, flags in table:
            if va <= rva < va + size and rva - va < rawsize:
                return rawptr + rva - va, flags
        return None, 0

    if not export_rva:
        return
    ed, _ = where(export_rva)
    if ed is None or ed + 40 > len(data):
        return
    count, functions = u32(ed + 20), u32(ed + 28)
    fo, _ = where(functions)
    if fo is None:
        return
    for i in range(min(count, 65536)):
        rva = u32(fo + 4 * i)
        if not rva or export_rva <= rva < export_rva + export_size:
            continue   # unused slot or a forwarder
        off, flags = where(rva)
        if off is None or not flags & SCN_MEM_EXECUTE:
            continue   # data export
        yield data[off:off + ENTRY_BYTES]


def prologue_table(cases):
    """(x64, bytes) of each case of the unit tests' prologue table: lines of
    "x86" or "x64" and the code's bytes in hex."""
    with open(cases, encoding="ascii") as f:
        for line in f:
            mode, *code = line.split()
            yield mode == "x64", bytes(int(b, 16) for b in code)


def main():
    entries_file, seeds, cases = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(seeds, exist_ok=True)
    for old in os.listdir(seeds):
        os.remove(os.path.join(seeds, old))
    seen, starts = set(), set()
    per_mode = {0: 0, 1: 0}
    entries = bytearray()

    def add(x64, code):
        blob = bytes([1 if x64 else 0]) + code
        if not code or blob in seen:
            return
        seen.add(blob)
        per_mode[1 if x64 else 0] += 1
        entries.append(len(blob))
        entries.extend(blob)
        if blob[:SEED_KEY] not in starts:
            starts.add(blob[:SEED_KEY])
            with open(os.path.join(seeds, hashlib.sha1(blob).hexdigest()), "wb") as f:
                f.write(blob)

    libraries = 0
    for x64, dirs in WINE_DIRS.items():
        for d in dirs:
            for path in sorted(glob.glob(os.path.join(d, "*.dll"))):
                libraries += 1
                with open(path, "rb") as f:
                    for code in export_entries(f.read()):
                        add(x64, code)
    for x64, code in prologue_table(cases):
        add(x64, code)
    with open(entries_file, "wb") as f:
        f.write(entries)
    print("decoder corpus: %d libraries, %d x86 and %d x64 distinct entries, %d fuzzer seeds"
          % (libraries, per_mode[0], per_mode[1], len(starts)))
    if not per_mode[0] or not per_mode[1]:
        sys.exit("decoder corpus: no Wine libraries found for one of the modes")


if __name__ == "__main__":
    main()
