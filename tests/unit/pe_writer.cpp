#include "pe_writer.h"
#include <string.h>

static const DWORD SectionRva = 0x1000;
static const DWORD FileAlign = 0x200;

static void Put32(std::vector<BYTE>& b, DWORD at, DWORD v) { memcpy(&b[at], &v, 4); }

// The .idata section's contents at RVA SectionRva.
static std::vector<BYTE> ImportSection(const ImageLayout& layout, DWORD* importRva)
{
    std::vector<BYTE> s;
    auto alloc = [&](DWORD size) {
        DWORD at = (DWORD)s.size();
        s.resize(at + ((size + 3) & ~3u));
        return at;
    };
    if (layout.selfLoop) {
        // Every descriptor points at the same table of 4000 names: a walk
        // without a bound would take 16 million compares.
        const DWORD count = 4096, entries = 4000;
        DWORD desc = alloc((count + 1) * 20);
        DWORD table = alloc((entries + 1) * 4);
        DWORD name = alloc(16);
        memcpy(&s[name + 2], "FindWindowB", 12);
        for (DWORD i = 0; i < entries; ++i) Put32(s, table + i * 4, SectionRva + name);
        for (DWORD i = 0; i < count; ++i) Put32(s, desc + i * 20, SectionRva + table);
        *importRva = SectionRva + desc;
        return s;
    }
    DWORD desc = alloc((DWORD)(layout.descriptors.size() + 1) * 20);
    for (size_t d = 0; d < layout.descriptors.size(); ++d) {
        const ImportLayout& imp = layout.descriptors[d];
        DWORD n = (DWORD)imp.names.size();
        DWORD lookup = alloc((n + 1) * 4), address = alloc((n + 1) * 4);
        DWORD dll = alloc(16);
        memcpy(&s[dll], "user32.dll", 11);
        for (DWORD i = 0; i < n; ++i) {
            DWORD value;
            if (imp.names[i][0] == '#') {
                value = 0x80000000u | (DWORD)atoi(imp.names[i].c_str() + 1);
            } else {
                DWORD by = alloc((DWORD)imp.names[i].size() + 3);
                memcpy(&s[by + 2], imp.names[i].c_str(), imp.names[i].size() + 1);
                value = SectionRva + by;
            }
            Put32(s, lookup + i * 4, value);
            Put32(s, address + i * 4, value);
        }
        DWORD at = desc + (DWORD)d * 20;
        Put32(s, at, imp.zeroNameTable ? 0 : SectionRva + lookup);
        Put32(s, at + 12, SectionRva + dll);
        Put32(s, at + 16, SectionRva + address);
    }
    if (!layout.descriptors.empty()) {
        if (layout.nameTableOverride) Put32(s, desc, layout.nameTableOverride);
        if (layout.firstEntryOverride) {
            DWORD lookup = 0;
            memcpy(&lookup, &s[desc], 4);
            Put32(s, lookup - SectionRva, layout.firstEntryOverride);
        }
    }
    *importRva = layout.descriptors.empty() ? 0 : SectionRva + desc;
    return s;
}

bool WritePeImage(const std::string& path, const ImageLayout& layout, DWORD base)
{
    DWORD importRva = 0;
    std::vector<BYTE> section = ImportSection(layout, &importRva);
    if (section.empty()) section.resize(16);
    DWORD raw = (DWORD)((section.size() + FileAlign - 1) & ~(FileAlign - 1));
    DWORD virt = (DWORD)((section.size() + 0xFFF) & ~0xFFFu);
    std::vector<BYTE> file(FileAlign + raw);

    IMAGE_DOS_HEADER* dos = (IMAGE_DOS_HEADER*)&file[0];
    dos->e_magic = IMAGE_DOS_SIGNATURE;
    dos->e_lfanew = 0x40;
    IMAGE_NT_HEADERS32* nt = (IMAGE_NT_HEADERS32*)&file[0x40];
    nt->Signature = IMAGE_NT_SIGNATURE;
    nt->FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
    nt->FileHeader.NumberOfSections = 1;
    nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
    nt->FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DLL;
    IMAGE_OPTIONAL_HEADER32& o = nt->OptionalHeader;
    o.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    o.ImageBase = base;
    o.SectionAlignment = 0x1000;
    o.FileAlignment = FileAlign;
    o.MajorOperatingSystemVersion = 4;
    o.MajorSubsystemVersion = 4;
    o.SizeOfImage = SectionRva + virt;
    o.SizeOfHeaders = FileAlign;
    o.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_GUI;
    o.SizeOfStackReserve = 0x100000;
    o.SizeOfStackCommit = 0x1000;
    o.SizeOfHeapReserve = 0x100000;
    o.SizeOfHeapCommit = 0x1000;
    o.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    DWORD dirRva = layout.importRvaOverride ? layout.importRvaOverride : importRva;
    o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress = dirRva;
    o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size = dirRva ? 40 : 0;
    IMAGE_SECTION_HEADER* sh = (IMAGE_SECTION_HEADER*)(&file[0x40] + sizeof(IMAGE_NT_HEADERS32));
    memcpy(sh->Name, ".idata", 6);
    sh->Misc.VirtualSize = virt;
    sh->VirtualAddress = SectionRva;
    sh->SizeOfRawData = raw;
    sh->PointerToRawData = FileAlign;
    sh->Characteristics = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;
    memcpy(&file[FileAlign], section.data(), section.size());

    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, file.data(), (DWORD)file.size(), &written, NULL);
    CloseHandle(f);
    return ok && written == file.size();
}

std::string TempDir()
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string d = std::string(dir) + "tavrin_impcheck";
    CreateDirectoryA(d.c_str(), NULL);
    return d;
}
