// impcheck.dll: tells whether a module mapped in the caller's process
// imports FindWindowA by name. Check finds the module by the name it is
// mapped under, walks every import descriptor and every entry of its name
// table, and releases the caller's reference to the module when the walk
// ends normally. A module whose headers or import tables leave the image
// gives 0 and keeps its reference.
#include "ImageView.h"

static const DWORD OrdinalFlag = 0x80000000u;
static const DWORD DescriptorSize = 20;

// 1 when an import-name entry equals FindWindowA, 0 when none does, -1 when
// the tables are broken (an offset leads outside the image).
static int WalkImports(ImageView* view)
{
    DWORD descriptor = ImageDirectory(view, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!descriptor) return -1;
    // Every visited entry of a real image is 4 bytes of its own, so a walk
    // longer than the image is large is made of tables that repeat.
    DWORD budget = view->size / 4;
    int result = 0;
    for (;; descriptor += DescriptorSize) {
        const DWORD* names = (const DWORD*)ImageAt(view, descriptor, 4);
        if (!names) return -1;
        DWORD entry = *names;
        if (!entry) return result;
        for (;; entry += 4) {
            const DWORD* value = (const DWORD*)ImageAt(view, entry, 4);
            if (!value || budget-- == 0) return -1;
            if (!*value) break;
            if (*value & OrdinalFlag) continue;
            if (*value > 0xFFFFFFFDu) return -1;
            int equal = ImageNameEquals(view, *value + 2, "FindWindowA");
            if (equal < 0) return -1;
            if (equal) result = 1;
        }
        if (descriptor + DescriptorSize < descriptor) return -1;
    }
}

extern "C" __declspec(dllexport) int WINAPI Check(const char* name)
{
    if (!name) return 0;
    HMODULE module = GetModuleHandleA(name);
    ImageView view;
    if (!module || !OpenImageView(&view, module)) return 0;
    int result = WalkImports(&view);
    if (result < 0) return 0;
    FreeLibrary(module);
    return result;
}
