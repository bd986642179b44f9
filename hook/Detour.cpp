#include "Detour.h"
#include "hooklayer/ResidentMemory.h"
#include <tlhelp32.h>
#include <string.h>

// State shared with the resident code; it outlives the library too.
struct DetourData {
    volatile LONG inside;    // threads in msgsentry's examination
    volatile LONG present;   // 1 while msgsentry may be entered
    SendMessageFn next;      // the system's entry (the trampoline)
    void* inspect;           // InspectGetText
    SendMessageFn sendMessage;
};

static DetourData* Data;
extern DWORD OwnProcessId;

HWND WINAPI InspectGetText(HWND target, SuspectReport* report)
{
    if (!(GetWindowLongA(target, GWL_STYLE) & 0x20)) return NULL;
    DWORD owner = 0;
    GetWindowThreadProcessId(target, &owner);
    if (owner == OwnProcessId) return NULL;

    bool found = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = 296;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID != OwnProcessId || found) continue;
        size_t n = strlen(entry.szExeFile);
        memcpy(report->name, entry.szExeFile, n);
        report->data.dwData = 0;
        report->data.cbData = (DWORD)n;
        report->data.lpData = report->name;
        found = true;
    }
    if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
    if (!found) return NULL;
    return FindWindowA(NULL, "Tavrin v1.0");
}

static uint8_t* Put(uint8_t* p, const void* bytes, size_t n)
{
    memcpy(p, bytes, n);
    return p + n;
}
static uint8_t* Put32(uint8_t* p, DWORD v) { return Put(p, &v, 4); }
static uint8_t* PutAddress(uint8_t* p, const volatile void* a) { return Put32(p, (DWORD)a); }

SendMessageFn BuildSendMessageDetour(SendMessageFn sendMessage)
{
    Data = (DetourData*)ResidentData(sizeof(DetourData));
    uint8_t* at = ReserveResidentCode(128);
    if (!Data || !at) return NULL;
    Data->present = 1;
    Data->inspect = (void*)InspectGetText;
    Data->sendMessage = sendMessage;

    const DWORD frame = sizeof(SuspectReport);
    uint8_t code[128];
    uint8_t* p = code;
    // On entry: [esp] return address, [esp+4] hWnd, +8 message, +12 wParam, +16 lParam.
    for (int i = 0; i < 4; ++i) p = Put(p, "\xFF\x74\x24\x10", 4);      // push dword [esp+16]: the four arguments
    p = PutAddress(Put(p, "\xFF\x15", 2), &Data->next);                 // call [next]: the system's SendMessageA
    p = Put(p, "\x83\x7C\x24\x08\x0D", 5);                              // cmp dword [esp+8], WM_GETTEXT
    p = Put(p, "\x74\x03", 2);                                          // je examine
    p = Put(p, "\xC2\x10\x00", 3);                                      // ret 16
    // examine:
    p = Put(p, "\x50", 1);                                              // push eax: the result
    p = PutAddress(Put(p, "\xF0\xFF\x05", 3), &Data->inside);           // lock inc [inside]
    p = Put(PutAddress(Put(p, "\x83\x3D", 2), &Data->present), "\x00", 1); // cmp dword [present], 0
    uint8_t* toAbsent = p; p = Put(p, "\x74\x00", 2);                     // je absent
    p = Put32(Put(p, "\x81\xEC", 2), frame);                            // sub esp, frame: the SuspectReport
    p = Put(p, "\x54", 1);                                              // push esp: &report
    p = Put32(Put(p, "\xFF\xB4\x24", 3), frame + 12);                   // push dword [esp+frame+12]: hWnd
    p = PutAddress(Put(p, "\xFF\x15", 2), &Data->inspect);              // call [inspect]
    p = PutAddress(Put(p, "\xF0\xFF\x0D", 3), &Data->inside);           // lock dec [inside]
    p = Put(p, "\x85\xC0", 2);                                          // test eax, eax
    uint8_t* toDone = p; p = Put(p, "\x74\x00", 2);                      // je done
    p = Put(p, "\x54\x6A\x00\x6A\x4A\x50", 6);                          // push esp (&report.data); push 0; push WM_COPYDATA; push eax
    p = PutAddress(Put(p, "\xFF\x15", 2), &Data->sendMessage);          // call [sendMessage]: passes the detour again
    // done:
    toDone[1] = (uint8_t)(p - (toDone + 2));
    p = Put32(Put(p, "\x81\xC4", 2), frame);                            // add esp, frame
    p = Put(p, "\x58\xC2\x10\x00", 4);                                  // pop eax; ret 16
    // absent:
    toAbsent[1] = (uint8_t)(p - (toAbsent + 2));
    p = PutAddress(Put(p, "\xF0\xFF\x0D", 3), &Data->inside);           // lock dec [inside]
    p = Put(p, "\x58\xC2\x10\x00", 4);                                  // pop eax; ret 16

    if (!WriteResidentCode(at, code, (size_t)(p - code))) return NULL;
    return (SendMessageFn)(void*)at;
}

void SetDetourNext(SendMessageFn next)
{
    if (Data) Data->next = next;
}

void RetireDetour()
{
    if (!Data) return;
    InterlockedExchange(&Data->present, 0);
    // A thread that counted itself in before `present` fell sees it set and
    // is in the examination, which never waits for another thread.
    while (InterlockedCompareExchange(&Data->inside, 0, 0) != 0) Sleep(1);
    Data = NULL;
}
