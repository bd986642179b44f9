#include "MappedImage.h"
#include <windows.h>

static bool Readable(DWORD protect)
{
    if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                       PAGE_EXECUTE_WRITECOPY)) != 0;
}

// The committed readable region around address.
static bool QueryRegion(void*, const uint8_t* address, const uint8_t** from, const uint8_t** to)
{
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof info)) return false;
    if (info.State != MEM_COMMIT || !Readable(info.Protect)) return false;
    *from = (const uint8_t*)info.BaseAddress;
    *to = *from + info.RegionSize;
    return true;
}

bool OpenMappedImage(ImageView* view, const void* base)
{
    // Until SizeOfImage is known, reads are bounded by the address space and
    // the readable memory alone.
    uintptr_t room = ~(uintptr_t)0 - (uintptr_t)base;
    uint32_t size = room > UINT32_MAX ? UINT32_MAX : (uint32_t)room;
    return OpenImageView(view, base, size, ImageForm::Mapped, QueryRegion, NULL);
}
