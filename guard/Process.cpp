#include "Process.h"
#include "BoundedText.h"
#include <tlhelp32.h>
#include <winternl.h>
#include <stdlib.h>

static_assert(sizeof(PROCESSENTRY32) == 296, "the process walk hands the system a 296-byte record");

static void PutRow(ProcessRowSink sink, void* context, int number, DWORD processId, const char* name)
{
    ProcessRow row;
    FormatText(row.number, sizeof row.number, "%d", number);
    FormatText(row.id, sizeof row.id, "%d", (int)processId);
    CopyText(row.name, sizeof row.name, name);
    sink(&row, context);
}

// Toolhelp's walk, where the system has nothing else (Windows 9x).
static int WalkByToolhelp(ProcessRowSink sink, void* context)
{
    int n = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry))
        PutRow(sink, context, ++n, entry.th32ProcessID, entry.szExeFile);
    CloseHandle(snapshot);
    return n;
}

// The system's list of processes (what Toolhelp's process snapshot is made
// from, in its order), read into one block; NULL when it cannot be had.
// Toolhelp hands it out entry by entry, and Wine maps and unmaps the
// snapshot's memory for every entry (three round trips to its server).
static SYSTEM_PROCESS_INFORMATION* ReadProcessList()
{
    typedef LONG(NTAPI * QueryFn)(ULONG, void*, ULONG, ULONG*);
    static QueryFn query = (QueryFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    static ULONG size = 64 * 1024;   // grows to what the list needed
    const ULONG SystemProcessInformation = 5;
    const LONG LengthMismatch = (LONG)0xC0000004;
    for (int attempt = 0; query && attempt < 4; ++attempt) {
        void* block = HeapAlloc(GetProcessHeap(), 0, size);
        if (!block) return NULL;
        ULONG needed = 0;
        LONG status = query(SystemProcessInformation, block, size, &needed);
        if (status == 0) return (SYSTEM_PROCESS_INFORMATION*)block;
        HeapFree(GetProcessHeap(), 0, block);
        if (status != LengthMismatch) return NULL;
        size = (needed > size ? needed : size * 2) + 16 * 1024;
    }
    return NULL;
}

int WalkProcesses(ProcessRowSink sink, void* context)
{
    SYSTEM_PROCESS_INFORMATION* list = ReadProcessList();
    if (!list) return WalkByToolhelp(sink, context);
    int n = 0;
    for (const BYTE* at = (const BYTE*)list;;) {
        const SYSTEM_PROCESS_INFORMATION* p = (const SYSTEM_PROCESS_INFORMATION*)at;
        // The name as Toolhelp gives it: the image's file name in the ANSI
        // code page; the idle process has none.
        char name[4 * MAX_PATH];
        int length = p->ImageName.Buffer && p->ImageName.Length
                         ? WideCharToMultiByte(CP_ACP, 0, p->ImageName.Buffer, p->ImageName.Length / sizeof(WCHAR), name,
                                               sizeof name - 1, NULL, NULL)
                         : 0;
        name[length > 0 ? length : 0] = 0;
        DWORD id = (DWORD)(ULONG_PTR)p->UniqueProcessId;
        PutRow(sink, context, ++n, id, !id && !name[0] ? "[System Process]" : name);
        if (!p->NextEntryOffset) break;
        at += p->NextEntryOffset;
    }
    HeapFree(GetProcessHeap(), 0, list);
    return n;
}

DWORD ProcessIdFromText(const char* text)
{
    return (DWORD)strtol(text, NULL, 10);
}

bool TerminateById(DWORD processId)
{
    HANDLE process = OpenProcess(0x1F0FFF, FALSE, processId);
    BOOL ok = TerminateProcess(process, 0);
    if (process) CloseHandle(process);
    return ok != FALSE;
}
