/*
 * Finds the executable a process runs from. With a handle it uses QueryFullProcessImageNameA,
 * looked up at run time. With only an id it opens the process with the limited query right, and
 * falls back to the first module of a module snapshot. SamePath compares two such paths.
 */
#include "ImagePath.h"
#include "BoundedText.h"
#include <tlhelp32.h>

typedef BOOL(WINAPI* QueryImageNameFn)(HANDLE, DWORD, LPSTR, PDWORD);

// PROCESS_QUERY_LIMITED_INFORMATION: enough for the image name, granted for
// more processes than a full query right.
static const DWORD QueryLimited = 0x1000;

bool ProcessHandleImagePath(HANDLE process, char* path, DWORD size)
{
    // Looked up once. Where kernel32 lacks the export, query stays null and every handle lookup
    // fails.
    static QueryImageNameFn query =
        (QueryImageNameFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA");
    if (!query || !process || !size) return false;
    DWORD length = size;
    // length goes in as the buffer size and comes back as the characters written; zero, or a
    // result that fills the whole buffer, counts as failure.
    return query(process, 0, path, &length) && length > 0 && length < size;
}

static bool AskSystem(DWORD processId, char* path, DWORD size)
{
    HANDLE process = OpenProcess(QueryLimited, FALSE, processId);
    if (!process) return false;
    bool ok = ProcessHandleImagePath(process, path, size);
    CloseHandle(process);
    return ok;
}

static bool FirstModule(DWORD processId, char* path, DWORD size)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32 entry;
    entry.dwSize = sizeof entry;
    bool ok = Module32First(snapshot, &entry) && entry.szExePath[0];
    if (ok) CopyText(path, (int)size, entry.szExePath);
    CloseHandle(snapshot);
    return ok;
}

bool ProcessImagePath(DWORD processId, char* path, DWORD size)
{
    if (!size) return false;
    path[0] = 0;
    return AskSystem(processId, path, size) || FirstModule(processId, path, size);
}

bool SamePath(const char* a, const char* b)
{
    // Lengths of -1 mean both strings end at their NUL.
    return CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}
