#include "Process.h"
#include "BoundedText.h"
#include <tlhelp32.h>
#include <stdlib.h>

static_assert(sizeof(PROCESSENTRY32) == 296, "the process walk hands the system a 296-byte record");

int WalkProcesses(ProcessRowSink sink, void* context)
{
    int n = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
        ProcessRow row;
        FormatText(row.number, sizeof row.number, "%d", ++n);
        FormatText(row.id, sizeof row.id, "%d", (int)entry.th32ProcessID);
        CopyText(row.name, sizeof row.name, entry.szExeFile);
        sink(&row, context);
    }
    CloseHandle(snapshot);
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
