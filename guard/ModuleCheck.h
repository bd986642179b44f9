// The rules of the smart analysis for one module row, and the examination
// of one module through impcheck's Check.
#pragma once
#include "Libraries.h"
#include <windows.h>

// True when the last three characters of the name, exactly as listed, are
// DLL, dll, EXE or exe: only such modules are examined.
bool IsExaminedName(const char* name);

// True when the name, blanks trimmed, is exactly "msgsentry.dll": the hook
// library imports FindWindowA itself and is always shown as harmless.
bool IsHookLibraryName(const char* name);

// Maps the module file at path as an image without running any of its code
// and asks Check about it. Check finds the module by name, so it is called
// only with a name under which this very mapping is found: the module name,
// or else the full path. When neither leads to the mapping (another module
// of that name is mapped already) or the file cannot be mapped, Check is not
// called and the result is 0. Returns 1 when Check answers 1, else 0.
// Nothing examined stays mapped for it: a module mapped only for the
// examination is unmapped whatever Check did, and one mapped before keeps the
// count of references it had (where the loader's count can be read, Check's
// release is seen).
int ExamineModule(CheckRoutine check, const char* name, const char* path);
