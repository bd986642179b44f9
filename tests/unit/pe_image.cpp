/*
 * Lays out a small 32-bit DLL in memory: a single .idata section at RVA 0x1000 holding import
 * descriptors, name tables, address tables and hint/name entries, after 0x200 bytes of DOS, PE and
 * section headers. ImportSection builds the section and reports the import directory's RVA.
 * PeImageBytes wraps it in headers whose import directory points there unless overridden.
 * HandMadeImages lists layouts with the answer a walk of their import names should give. Each RVA
 * inside the section is its offset plus SectionRva.
 */
#include "pe_image.h"
#include <stdlib.h>
#include <string.h>

static const uint32_t SectionRva = 0x1000;
static const uint32_t FileAlign = 0x200;

static void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
static void Put16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) { memcpy(&b[at], &v, 2); }

// The .idata section's contents at RVA SectionRva.
static std::vector<uint8_t> ImportSection(const ImageLayout& layout, uint32_t* importRva)
{
    std::vector<uint8_t> s;
    // Hands out a zero-filled block, rounded up to 4 bytes, at the section's end and returns its
    // offset; callers keep offsets, not pointers, because the next resize may move the buffer.
    auto alloc = [&](uint32_t size) {
        uint32_t at = (uint32_t)s.size();
        s.resize(at + ((size + 3) & ~3u));
        return at;
    };
    if (layout.selfLoop) {
        // Every descriptor points at the same table of 4000 names: a walk
        // without a bound would take 16 million compares.
        const uint32_t count = 4096, entries = 4000;
        // The one descriptor beyond count stays zero and ends the list; only the name table field
        // is set, so every address table is 0.
        uint32_t desc = alloc((count + 1) * 20);
        uint32_t table = alloc((entries + 1) * 4);
        uint32_t name = alloc(16);
        memcpy(&s[name + 2], "FindWindowB", 12);
        for (uint32_t i = 0; i < entries; ++i) Put32(s, table + i * 4, SectionRva + name);
        for (uint32_t i = 0; i < count; ++i) Put32(s, desc + i * 20, SectionRva + table);
        *importRva = SectionRva + desc;
        return s;
    }
    uint32_t desc = alloc((uint32_t)(layout.descriptors.size() + 1) * 20);
    for (size_t d = 0; d < layout.descriptors.size(); ++d) {
        const ImportLayout& imp = layout.descriptors[d];
        uint32_t n = (uint32_t)imp.names.size();
        // Each table gets one extra entry, left 0, as its terminator; a name entry is a 2-byte
        // hint of 0, the name and its NUL, hence size + 3, rounded up to 4.
        uint32_t lookup = alloc((n + 1) * 4), address = alloc((n + 1) * 4);
        uint32_t dll = alloc((uint32_t)imp.library.size() + 1);
        memcpy(&s[dll], imp.library.c_str(), imp.library.size() + 1);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t value;
            if (imp.names[i][0] == '#') {
                // An ordinal import sets the high bit: "#54" gives 0x80000036.
                value = 0x80000000u | (uint32_t)atoi(imp.names[i].c_str() + 1);
            } else {
                uint32_t by = alloc((uint32_t)imp.names[i].size() + 3);
                memcpy(&s[by + 2], imp.names[i].c_str(), imp.names[i].size() + 1);
                value = SectionRva + by;
            }
            Put32(s, lookup + i * 4, value);
            Put32(s, address + i * 4, value);
        }
        uint32_t at = desc + (uint32_t)d * 20;
        // A descriptor's fields at 0, 12 and 16 are the name table, library name and address table
        // RVAs; the zero flags store 0 in place of a table's RVA.
        Put32(s, at, imp.zeroNameTable ? 0 : SectionRva + lookup);
        Put32(s, at + 12, imp.libraryNameOverride ? imp.libraryNameOverride : SectionRva + dll);
        Put32(s, at + 16, imp.zeroAddressTable ? 0 : SectionRva + address);
    }
    if (!layout.descriptors.empty()) {
        if (layout.nameTableOverride) Put32(s, desc, layout.nameTableOverride);
        if (layout.firstEntryOverride) {
            uint32_t lookup = 0;
            memcpy(&lookup, &s[desc], 4);
            // The table is found through the RVA the first descriptor now holds, turned back into
            // a section offset.
            Put32(s, lookup - SectionRva, layout.firstEntryOverride);
        }
    }
    *importRva = layout.descriptors.empty() ? 0 : SectionRva + desc;
    return s;
}

std::vector<uint8_t> PeImageBytes(const ImageLayout& layout, uint32_t base)
{
    uint32_t importRva = 0;
    std::vector<uint8_t> section = ImportSection(layout, &importRva);
    if (section.empty()) section.resize(16);
    // Raw size rounds up to 0x200 and virtual size to 0x1000: a 100-byte section takes 0x200 bytes
    // of the file after the headers, and SizeOfImage is 0x2000.
    uint32_t raw = (uint32_t)((section.size() + FileAlign - 1) & ~(FileAlign - 1));
    uint32_t virt = (uint32_t)((section.size() + 0xFFF) & ~0xFFFu);
    std::vector<uint8_t> file(FileAlign + raw);

    // PE signature and file header.
    uint32_t nt = layout.lfanew, o = nt + 24, sh = o + 0xE0;
    // The optional header follows the 4-byte signature and the 20-byte file header, and its 0xE0
    // bytes hold 16 directories; with lfanew 0x40 the section header after it ends at 0x160,
    // inside the headers.
    Put32(file, nt, 0x00004550);
    Put16(file, nt + 4, 0x14C);       // i386
    Put16(file, nt + 6, 1);           // one section
    Put16(file, nt + 20, 0xE0);       // size of the optional header
    Put16(file, nt + 22, 0x2102);     // executable, 32-bit, DLL
    // Optional header.
    Put16(file, o, 0x10B);
    Put32(file, o + 28, base);
    Put32(file, o + 32, 0x1000);      // section alignment
    Put32(file, o + 36, FileAlign);
    Put16(file, o + 40, 4);           // operating system version
    Put16(file, o + 48, 4);           // subsystem version
    Put32(file, o + 56, SectionRva + virt);  // SizeOfImage
    Put32(file, o + 60, FileAlign);   // SizeOfHeaders
    Put16(file, o + 68, 2);           // GUI
    Put32(file, o + 72, 0x100000);    // stack and heap, reserve and commit
    Put32(file, o + 76, 0x1000);
    Put32(file, o + 80, 0x100000);
    Put32(file, o + 84, 0x1000);
    // The loader counts only this many directories, so a count of 1 leaves the import entry
    // written below uncounted.
    Put32(file, o + 92, layout.directoryCount);
    uint32_t dirRva = layout.importRvaOverride ? layout.importRvaOverride : importRva;
    // Directory entry 1, the imports, sits 8 bytes into the table; an RVA of 0 gives size 0 and no
    // import directory.
    Put32(file, o + 96 + 8, dirRva);
    Put32(file, o + 96 + 12, dirRva ? 40 : 0);
    // The one section, .idata.
    memcpy(&file[sh], ".idata", 6);
    Put32(file, sh + 8, virt);
    Put32(file, sh + 12, SectionRva);
    Put32(file, sh + 16, raw);
    // The section's data starts in the file at 0x200, right after the headers.
    Put32(file, sh + 20, FileAlign);
    Put32(file, sh + 36, 0xC0000040);  // initialised data, read, write
    memcpy(&file[FileAlign], section.data(), section.size());
    // The DOS header last: with e_lfanew 0x20 its field e_lfanew is the
    // optional header's SizeOfCode, which no loader reads.
    Put16(file, 0, 0x5A4D);
    Put32(file, 0x3C, layout.lfanew);
    return file;
}

static ImportLayout Names(std::vector<std::string> names, bool zero = false)
{
    ImportLayout s;
    s.names = names;
    s.zeroNameTable = zero;
    return s;
}

std::vector<HandMadeImage> HandMadeImages()
{
    ImageLayout lower, overlap, two, zeroFirst, none, dirOutside, tableOutside, entryOutside, nameAtEnd, ordinal, loop,
        oneDirectory;
    // lower expects a match though its name is in lower case; zeroFirst expects 0 though its
    // second descriptor names FindWindowA.
    lower.descriptors = {Names({"GetTickCount", "findwindowa"})};
    overlap.descriptors = {Names({"FindWindowA"})};
    overlap.lfanew = 0x20;  // PE headers over the DOS header, as the loader allows
    two.descriptors = {Names({"FindWindowA"}), Names({"MessageBoxA", "FindWindowA"})};
    zeroFirst.descriptors = {Names({"FindWindowA"}, true), Names({"FindWindowA"})};
    dirOutside.descriptors = {Names({"FindWindowA"})};
    oneDirectory.descriptors = {Names({"FindWindowA"})};
    oneDirectory.directoryCount = 1;  // the table is there, the headers do not count it
    dirOutside.importRvaOverride = 0x7FFFFFF0;
    tableOutside.descriptors = {Names({"FindWindowA"})};
    tableOutside.nameTableOverride = 0x00F00000;
    entryOutside.descriptors = {Names({"FindWindowA"})};
    entryOutside.firstEntryOverride = 0x7FFFFFFE;
    nameAtEnd.descriptors = {Names({"FindWindowA"})};
    nameAtEnd.firstEntryOverride = 0x1FFE;  // the name would start at the last byte of the image
    ordinal.descriptors = {Names({"#54", "GetTickCount"})};
    loop.selfLoop = true;
    return {
        {"lower", lower, 1},
        {"overlap", overlap, 1},
        {"two", two, 1},
        {"zerofirst", zeroFirst, 0},
        {"ordinal", ordinal, 0},
        {"none", none, -1},
        {"diroutside", dirOutside, -1},
        {"onedirectory", oneDirectory, -1},
        {"tableoutside", tableOutside, -1},
        {"entryoutside", entryOutside, -1},
        {"nameatend", nameAtEnd, -1},
        {"loop", loop, -1},
    };
}
