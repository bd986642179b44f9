// Small helpers of the benchmark programs beside the shared ones: medians,
// starting a program and waiting for its window.
#pragma once
#include <windows.h>
#include "TestSupport.h"
#include <algorithm>
#include <string>
#include <vector>

static inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static inline HANDLE StartProgram(const std::string& exe, DWORD* id = NULL)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::string cwd = exe.substr(0, exe.rfind('\\'));
    if (!CreateProcessA(exe.c_str(), NULL, NULL, NULL, FALSE, 0, NULL, cwd.c_str(), &si, &pi)) return NULL;
    CloseHandle(pi.hThread);
    if (id) *id = pi.dwProcessId;
    return pi.hProcess;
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
    for (const char* f : {"Tavrin.exe", "msgsentry.dll", "impcheck.dll", "dll.txt"})
        CopyFileA((build + "\\bin\\" + f).c_str(), (dir + "\\" + f).c_str(), FALSE);
    return dir;
}
