// Small helpers of the benchmark programs beside the shared ones: medians,
// starting a program and reading what it prints, waiting for a window.
#pragma once
#include <windows.h>
#include "TestSupport.h"
#include "FixtureProtocol.h"
#include "RealInput.h"
#include <algorithm>
#include <string>
#include <vector>

static inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static inline HANDLE StartProgram(const std::string& exe, DWORD* id = NULL, const char* args = NULL)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::string cwd = exe.substr(0, exe.rfind('\\')), line = "\"" + exe + "\"" + (args ? std::string(" ") + args : "");
    if (!CreateProcessA(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, cwd.c_str(), &si, &pi)) return NULL;
    CloseHandle(pi.hThread);
    if (id) *id = pi.dwProcessId;
    return pi.hProcess;
}

// Runs the command line and reads what it prints on stdout into output
// (its stderr is ours); false when it could not be started. Messages for
// this thread are handled meanwhile (a global hook's calls may come here).
// A program still running after `seconds` is ended; what it printed so far
// is kept.
static inline bool RunAndRead(const char* command, char* output, size_t size, DWORD seconds)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE read, write;
    output[0] = 0;
    if (!CreatePipe(&read, &write, &sa, 0)) return false;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string line = command;
    PROCESS_INFORMATION pi;
    BOOL started = CreateProcessA(NULL, &line[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    CloseHandle(write);
    DWORD total = 0;
    if (started) {
        const DWORD start = GetTickCount();
        for (bool ended = false;;) {
            DWORD ready = 0, got = 0;
            if (PeekNamedPipe(read, NULL, 0, NULL, &ready, NULL) && ready && total < size - 1) {
                if (!ReadFile(read, output + total, (DWORD)(size - 1 - total), &got, NULL)) break;
                total += got;
                continue;
            }
            if (ended) break;   // drained after the end
            ended = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 20, QS_ALLINPUT) == WAIT_OBJECT_0;
            MSG m;
            while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
            if (!ended && GetTickCount() - start > seconds * 1000) {
                TerminateProcess(pi.hProcess, 1);
                WaitForSingleObject(pi.hProcess, 5000);
                ended = true;
            }
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    output[total] = 0;
    CloseHandle(read);
    return started;
}

// A top-level window of the process with that class, waited for up to 30 s.
static inline HWND WaitWindow(DWORD pid, const char* cls)
{
    for (int i = 0; i < 600; ++i, Sleep(50)) {
        for (HWND w = FindWindowExA(NULL, NULL, cls, NULL); w; w = FindWindowExA(NULL, w, cls, NULL)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid) return w;
        }
    }
    return NULL;
}

// A copy of the program folder in build\bench, where the guard runs.
static inline std::string ProgramCopy()
{
    std::string tests = ExeDir(), build = tests.substr(0, tests.rfind('\\')), dir = build + "\\bench";
    CreateDirectoryA(dir.c_str(), NULL);
    for (const char* f : {"Tavrin.exe", "TavrinWatch.exe", "msgsentry.dll", "impcheck.dll", "dll.txt"})
        CopyFileA((build + "\\bin\\" + f).c_str(), (dir + "\\" + f).c_str(), FALSE);
    return dir;
}

// The button's state as its thread answers a sent BM_GETSTATE, which it
// does only between the messages it takes; -1 when it did not answer.
static inline int ButtonState(HWND button, DWORD ms)
{
    DWORD_PTR state = 0;
    return SendMessageTimeoutA(button, BM_GETSTATE, 0, 0, SMTO_NORMAL, ms, &state) ? (int)state : -1;
}

static inline void PressButton(bool down)
{
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
}

// Clicks the button with the mouse's own input, as its user would (the guard
// obeys no WM_COMMAND or BM_CLICK from another program), and returns the
// time in microseconds from the release to the moment the button's thread
// has handled it and all it started; -1 when the press was not seen within
// `ms` (a disabled button, or one the pointer could not reach). The press
// is let go only once the button shows it pushed, so the first answer that
// shows it no longer pushed comes after the release. Clicks in a row land a
// few pixels apart by turns: a second press at the same point soon after
// the first makes a double-click, which a button does not take for a click.
static inline double ClickAndWait(HWND button, DWORD ms = 10000)
{
    static int turn;
    RECT r;
    GetClientRect(button, &r);
    POINT at = {(r.left + r.right) / 2 + (turn++ % 2 ? 4 : -4), (r.top + r.bottom) / 2};
    RealClickAt(button, &at, 0);   // brought to the front, the pointer on it
    PressButton(true);
    bool pushed = false;
    for (DWORD start = GetTickCount(); !pushed && GetTickCount() - start < ms; Sleep(0)) {
        int state = ButtonState(button, ms);
        pushed = state >= 0 && (state & BST_PUSHED);
    }
    double t0 = Now();
    PressButton(false);
    if (!pushed) return -1;
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms;) {
        int state = ButtonState(button, ms);
        if (state >= 0 && !(state & BST_PUSHED)) return Now() - t0;
    }
    return -1;
}
