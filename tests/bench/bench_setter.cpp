// A hook setter for setter_bench: it brings in the msgsentry.dll of the
// folder it is given (it makes no window, so no guard's hook brings one),
// notes the moment of its call in the benchmark's shared memory, sets a
// global WH_GETMESSAGE hook and waits to be ended; after 10 s unended it
// gives up with exit code 7.
//   bench_setter FOLDER
#include <windows.h>
#include <string>

static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam) { return CallNextHookEx(NULL, code, wParam, lParam); }

int main(int argc, char** argv)
{
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "TavrinSetterBench");
    LARGE_INTEGER* t0 = mapping ? (LARGE_INTEGER*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof *t0) : NULL;
    if (argc < 2 || !t0 || !LoadLibraryA((std::string(argv[1]) + "\\msgsentry.dll").c_str())) return 3;
    QueryPerformanceCounter(t0);
    SetWindowsHookExA(WH_GETMESSAGE, HookProc, GetModuleHandleA(NULL), 0);
    Sleep(10000);
    return 7;
}
