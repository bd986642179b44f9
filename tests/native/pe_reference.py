#!/usr/bin/python3
"""What an independent reader (pefile) finds in the import directories of
the PE files that Wine ships, for the walker's differential test, and a
small seed for the fuzzer made from each file.

Usage: pe_reference.py REFERENCE SEEDS DIR...

REFERENCE gets, per file, tab-separated lines:
  F path kind dir kind: pe32, pe32+ or other; dir: the import directory's
                  RVA, 0 for none; "warned" appended when pefile found
                  errors in the import directory
  L dll oft       one per import descriptor pefile reports, oft 1 when its
                  name-table offset (OriginalFirstThunk) is not zero
  N name          one per entry of that descriptor: the name, or #ordinal
SEEDS gets each file shrunk to its headers and the sections that hold its
import tables (the fuzzer mutates those; the rest only slows it down)."""
import os
import struct
import sys

import pefile


def import_rvas(pe):
    """Every RVA that a walk of the import directory reads."""
    d = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    rvas = [d.VirtualAddress] if d.VirtualAddress else []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        s = entry.struct
        rvas += [s.OriginalFirstThunk, s.FirstThunk, s.Name]
        rvas += [imp.hint_name_table_rva for imp in entry.imports if getattr(imp, "hint_name_table_rva", None)]
    return [r for r in rvas if r]


def shrink(pe, data):
    """The file with only the headers and the sections the import walk reads."""
    rvas = import_rvas(pe)
    headers = min(pe.OPTIONAL_HEADER.SizeOfHeaders, len(data))
    out = bytearray(data[:headers])
    align = max(pe.OPTIONAL_HEADER.FileAlignment, 1)
    for section in pe.sections:
        at = section.get_file_offset()
        start, raw = section.PointerToRawData, section.SizeOfRawData
        extent = max(section.Misc_VirtualSize, raw)
        keep = any(section.VirtualAddress <= r < section.VirtualAddress + extent for r in rvas)
        if at + 40 > len(out):
            break
        if keep and raw and start + raw <= len(data):
            pointer = (len(out) + align - 1) // align * align
            out += bytes(pointer - len(out)) + data[start:start + raw]
        else:
            pointer, raw = 0, 0
        struct.pack_into("<II", out, at + 16, raw, pointer)
    return bytes(out[:1 << 20])


def main():
    reference, seeds, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(seeds, exist_ok=True)
    lines, count = [], 0
    for d in dirs:
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if not os.path.isfile(path):
                continue
            data = open(path, "rb").read()
            count += 1
            seed = data[:4096]
            try:
                pe = pefile.PE(data=data, fast_load=True)
                before = len(pe.get_warnings())
                pe.parse_data_directories(
                    directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
                warned = any("rror" in w or "nvalid" in w for w in pe.get_warnings()[before:])
                magic = pe.OPTIONAL_HEADER.Magic
                kind = {0x10B: "pe32", 0x20B: "pe32+"}.get(magic, "other")
                directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[1].VirtualAddress
            except (pefile.PEFormatError, IndexError):
                pe, kind, warned, directory = None, "other", False, 0
            lines.append("F\t%s\t%s\t%d%s" % (path, kind, directory, "\twarned" if warned else ""))
            if pe is not None:
                for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
                    oft = 1 if entry.struct.OriginalFirstThunk else 0
                    lines.append("L\t%s\t%d" % (entry.dll.decode("latin-1"), oft))
                    for imp in entry.imports:
                        if imp.import_by_ordinal:
                            lines.append("N\t#%d" % imp.ordinal)
                        else:
                            lines.append("N\t%s" % (imp.name or b"").decode("latin-1"))
                seed = shrink(pe, data)
            prefix = os.path.basename(d.rstrip("/"))
            with open(os.path.join(seeds, "%s_%s" % (prefix, name)), "wb") as f:
                f.write(seed)
    with open(reference, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("pe_reference: %d files" % count)


if __name__ == "__main__":
    main()
