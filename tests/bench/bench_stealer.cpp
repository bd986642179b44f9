// A stealer that notes the moment of its read in the benchmark's shared
// memory, then reads the victim's password box and waits to be ended; after
// 10 s unended it gives up with exit code 7.
#include "FixtureProtocol.h"
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    CreateWindowExA(0, "STATIC", "bench stealer", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL, NULL, instance, NULL);
    HWND box = GetDlgItem(FindWindowA(VICTIM_CLASS, NULL), 101);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "TavrinAlertBench");
    LARGE_INTEGER* t0 = mapping ? (LARGE_INTEGER*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof *t0) : NULL;
    if (!box || !t0) return 3;
    char text[64];
    QueryPerformanceCounter(t0);
    SendMessageA(box, WM_GETTEXT, sizeof text, (LPARAM)text);
    Sleep(10000);
    return 7;
}
