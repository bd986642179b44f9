// Whether a library that the loader has just mapped was brought by a
// window hook: the system's window library (user32) loads a hook's library
// into a program when it first calls that hook there, from inside its own
// hook dispatch. Seen under Wine 8, from the loader's notification (frames
// innermost first): ntdll, kernelbase's LoadLibraryExW, then user32's hook
// dispatch, then the system's callback dispatcher; a program's own
// LoadLibrary shows the program's module where user32 stands. Windows
// loads it the same way, from user32's client-side callback.
//
// Plain arithmetic on what the caller gathered (the load's frames, the
// images' ranges, the path): no call, no constant data, so that msgsentry's
// resident code can take it in (see hook/Resident.cpp), and the guard uses
// the same for its own process.
#pragma once
#include <stdint.h>

#define INLINE_ARRIVAL static inline __attribute__((always_inline))

struct ImageRange {
    uintptr_t base, size;
};
INLINE_ARRIVAL bool InImage(const ImageRange& r, uintptr_t address)
{
    return r.base && address - r.base < r.size;
}

// The loader's own images (ntdll, kernelbase, kernel32), which stand
// between any load and whoever asked for it, the window library, and the
// code of the notice itself, whose own frame the walk may give first (the
// 64-bit walk starts inside its caller).
enum { LoaderImages = 3 };
struct ArrivalImages {
    ImageRange loader[LoaderImages];
    ImageRange windowing;
    ImageRange notice;
};

// Whether the first of the frames (return addresses, innermost first; the
// notice's own first) that lies outside the loader's images lies in the
// window library.
INLINE_ARRIVAL bool BroughtByWindowing(const ArrivalImages& images, void* const* frames, int count)
{
    int i = 0;
    while (i < count && InImage(images.notice, (uintptr_t)frames[i])) ++i;
    for (; i < count; ++i) {
        uintptr_t at = (uintptr_t)frames[i];
        bool loader = false;
        for (int k = 0; k < LoaderImages; ++k) loader = loader || InImage(images.loader[k], at);
        if (!loader) return InImage(images.windowing, at);
    }
    return false;
}

INLINE_ARRIVAL wchar_t FoldAscii(wchar_t c) { return c >= 'A' && c <= 'Z' ? (wchar_t)(c + ('a' - 'A')) : c; }

// Whether the path (length units, not ended) lies in the folder (ended by
// a zero, no trailing backslash) or below it; letters compared without case.
INLINE_ARRIVAL bool InFolder(const wchar_t* path, int length, const wchar_t* folder)
{
    int i = 0;
    for (; folder[i]; ++i)
        if (i >= length || FoldAscii(path[i]) != FoldAscii(folder[i])) return false;
    return i > 0 && i < length && path[i] == '\\';
}

// Whether the path (length units) names the same file as `other` (ended by a zero).
INLINE_ARRIVAL bool SameFile(const wchar_t* path, int length, const wchar_t* other)
{
    int i = 0;
    for (; i < length && other[i]; ++i)
        if (FoldAscii(path[i]) != FoldAscii(other[i])) return false;
    return i == length && !other[i];
}
