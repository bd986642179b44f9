// Whether this process is a part of the guard that msgsentry belongs to:
// the guard itself (guardPath) or its companion beside it. Their own hooks
// (msgsentry's, and any the guard sets for itself) are never announced
// against them. Told once per load from the process's own image path.
#pragma once
#include <windows.h>
#include <wchar.h>
#include "GuardContract.h"

static inline bool IsGuardPart(const WCHAR* guardPath)
{
    WCHAR own[MAX_PATH], companion[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, own, MAX_PATH);
    size_t folder = wcslen(guardPath);
    if (!guardPath[0] || !n || n >= MAX_PATH) return false;
    if (!lstrcmpiW(own, guardPath)) return true;
    while (folder && guardPath[folder - 1] != '\\') --folder;
    const WCHAR* file = GUARD_WIDE(COMPANION_FILE_NAME);
    if (!folder || folder + wcslen(file) >= MAX_PATH) return false;
    wcsncpy(companion, guardPath, folder);
    companion[folder] = 0;
    wcscat(companion, file);
    return !lstrcmpiW(own, companion);
}
