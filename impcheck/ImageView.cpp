#include "ImageView.h"
#include <stddef.h>

static bool Readable(DWORD protect)
{
    if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                       PAGE_EXECUTE_WRITECOPY)) != 0;
}

// True when [p, p + length) is committed readable memory; regions found
// readable are remembered, so a walk asks the system about once per section.
static bool CanRead(ImageView* view, const BYTE* p, DWORD length)
{
    const BYTE* end = p + length;
    while (p < end) {
        if (p >= view->readFrom && p < view->readTo) {
            p = view->readTo;
            continue;
        }
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(p, &info, sizeof info)) return false;
        if (info.State != MEM_COMMIT || !Readable(info.Protect)) return false;
        view->readFrom = (const BYTE*)info.BaseAddress;
        view->readTo = view->readFrom + info.RegionSize;
        if (view->readTo <= p) return false;
    }
    return true;
}

bool OpenImageView(ImageView* view, const void* base)
{
    view->base = (const BYTE*)base;
    view->size = 0;
    view->readFrom = view->readTo = NULL;
    if (!base) return false;
    // Until SizeOfImage is known, reads are bounded by the readable memory alone.
    if (!CanRead(view, view->base, sizeof(IMAGE_DOS_HEADER))) return false;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    DWORD lfanew = (DWORD)dos->e_lfanew;
    if (lfanew < sizeof(IMAGE_DOS_HEADER) || lfanew > 0x10000000) return false;
    DWORD fixed = offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    if (!CanRead(view, view->base + lfanew, fixed)) return false;
    const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(view->base + lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return false;
    DWORD size = nt->OptionalHeader.SizeOfImage;
    if (size < lfanew + fixed || size > 0x80000000u) return false;
    view->size = size;
    return true;
}

const void* ImageAt(ImageView* view, DWORD rva, DWORD length)
{
    if (rva >= view->size || length > view->size - rva) return NULL;
    const BYTE* p = view->base + rva;
    return CanRead(view, p, length) ? p : NULL;
}

DWORD ImageDirectory(ImageView* view, int index)
{
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)view->base;
    DWORD nt = (DWORD)dos->e_lfanew;
    DWORD optional = nt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader);
    const DWORD* count =
        (const DWORD*)ImageAt(view, optional + offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes), 4);
    if (!count || (DWORD)index >= *count) return 0;
    DWORD entry = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + index * sizeof(IMAGE_DATA_DIRECTORY);
    const IMAGE_DATA_DIRECTORY* dir = (const IMAGE_DATA_DIRECTORY*)ImageAt(view, entry, sizeof *dir);
    return dir ? dir->VirtualAddress : 0;
}

static char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

int ImageNameEquals(ImageView* view, DWORD rva, const char* text)
{
    for (DWORD i = 0;; ++i) {
        const char* c = rva + i < rva ? NULL : (const char*)ImageAt(view, rva + i, 1);
        if (!c) return -1;
        if (Lower(*c) != Lower(text[i])) return 0;
        if (!*c) return 1;
    }
}
