// impcheck.dll: tells whether a module mapped in the caller's process
// imports FindWindowA by name. Check finds the module by the name it is
// mapped under, walks every import descriptor and every entry of its name
// table, and releases the caller's reference to the module when the walk
// ends normally. A module whose headers or import tables leave the image
// gives 0 and keeps its reference.
#include "ImportWalk.h"
#include "MappedImage.h"
#include <windows.h>

extern "C" __declspec(dllexport) int WINAPI Check(const char* name)
{
    if (!name) return 0;
    HMODULE module = GetModuleHandleA(name);
    ImageView view;
    if (!module || !OpenMappedImage(&view, module)) return 0;
    int result = ImportsByName(&view, "FindWindowA");
    if (result < 0) return 0;
    FreeLibrary(module);
    return result;
}
