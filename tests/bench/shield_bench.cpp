// The keystroke shield's cost to the user: from a key press (SendInput, the
// system's own input path) to the WM_CHAR it brings to a box of this
// program, medians side by side in one run:
//   - the password box shielded by the real guard against a plain box beside
//     it while the shield is idle (its hook is set only while an entry is
//     shielded);
//   - a plain box while the guard runs with its shield idle against the same
//     box before the guard was started.
// The guard is started from a copy of the program folder (build\bench) once
// the no-guard figures are taken; msgsentry comes into this program with it.
#include "bench_common.h"
#include <stdio.h>
#include <tlhelp32.h>

static HWND Box, Plain;
static WNDPROC EditProc;
static volatile bool CharSeen;

static LRESULT CALLBACK Counted(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CHAR && wParam == 'a') CharSeen = true;
    return CallWindowProcA(EditProc, hwnd, msg, wParam, lParam);
}

static void Pump(DWORD ms)
{
    DWORD start = GetTickCount();
    do {
        MSG m;
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        Sleep(1);
    } while (GetTickCount() - start < ms);
}

static void Key(bool down)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = 'A';
    in.ki.wScan = (WORD)MapVirtualKeyA('A', MAPVK_VK_TO_VSC);
    in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &in, sizeof in);
}

// Milliseconds from each press to the box's WM_CHAR, `keys` presses.
static std::vector<double> Presses(HWND box, int keys)
{
    SetForegroundWindow(GetParent(box));
    SetFocus(box);
    Pump(300);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> ms;
    for (int i = 0; i < keys; ++i) {
        CharSeen = false;
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        Key(true);
        DWORD start = GetTickCount();
        while (!CharSeen && GetTickCount() - start < 2000) {
            MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
            MSG m;
            while (!CharSeen && PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
        QueryPerformanceCounter(&t1);
        if (CharSeen) ms.push_back(1000.0 * (t1.QuadPart - t0.QuadPart) / frequency.QuadPart);
        Key(false);
        Pump(20);
    }
    SetWindowTextA(box, "");
    return ms;
}

static void Line(const char* what, double measured, double against, const char* goal)
{
    printf("%-58s %8.3f ms  %8.3f ms  ratio %.2f  (goal %s)\n", what, measured, against,
           against > 0 ? measured / against : 0, goal);
}

int main()
{
    HINSTANCE self = GetModuleHandleA(NULL);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = self;
    wc.lpszClassName = "ShieldBench";
    RegisterClassA(&wc);
    HWND main = CreateWindowExA(0, wc.lpszClassName, "shield bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 420, 160,
                                NULL, NULL, self, NULL);
    Box = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_PASSWORD | ES_AUTOHSCROLL, 10, 10, 380, 24, main, NULL,
                          self, NULL);
    Plain = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 50, 380, 24, main, NULL, self, NULL);
    EditProc = (WNDPROC)SetWindowLongPtrA(Box, GWLP_WNDPROC, (LONG_PTR)Counted);
    SetWindowLongPtrA(Plain, GWLP_WNDPROC, (LONG_PTR)Counted);
    Pump(500);

    const int Keys = 40, Rounds = 3;
    Presses(Plain, Keys);   // warming up: the first presses of a program cost more
    std::vector<double> noGuard;
    for (int round = 0; round < Rounds; ++round) {
        std::vector<double> a = Presses(Plain, Keys);
        noGuard.insert(noGuard.end(), a.begin(), a.end());
    }

    std::string dir = ProgramCopy();
    DWORD guardId = 0;
    HANDLE guard = StartProgram(dir + "\\Tavrin.exe", &guardId);
    if (!guard || !WaitWindow(guardId, FRMMAIN_CLASS)) {
        printf("the guard did not start\n");
        return 1;
    }
    // msgsentry comes with the guard's hook at this program's next message.
    for (int i = 0; i < 300 && !GetModuleHandleA("msgsentry.dll"); ++i) {
        SendMessageA(main, WM_NULL, 0, 0);
        Pump(100);
    }
    if (!GetModuleHandleA("msgsentry.dll")) {
        printf("msgsentry did not come into the bench\n");
        return 1;
    }
    Pump(1000);
    std::vector<double> idle, shielded;
    for (int round = 0; round < Rounds; ++round) {
        std::vector<double> a = Presses(Plain, Keys), b = Presses(Box, Keys);
        idle.insert(idle.end(), a.begin(), a.end());
        shielded.insert(shielded.end(), b.begin(), b.end());
    }
    printf("key press to WM_CHAR, medians (%u, %u and %u presses)\n", (unsigned)shielded.size(), (unsigned)idle.size(),
           (unsigned)noGuard.size());
    Line("password box shielded / plain box, shield idle", Median(shielded), Median(idle), "<= 1.5");
    Line("plain box, shield idle / plain box, no guard", Median(idle), Median(noGuard), "<= 1.05");
    // The watcher first, so that it starts no guard again.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (!lstrcmpiA(entry.szExeFile, "TavrinWatch.exe"))
            if (HANDLE watcher = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
                TerminateProcess(watcher, 0);
                CloseHandle(watcher);
            }
    CloseHandle(snapshot);
    TerminateProcess(guard, 0);
    return 0;
}
