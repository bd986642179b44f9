// Small helpers shared by the unit tests, the end-to-end driver, the fixture
// programs and the benchmarks: where the running program lies, lines of a
// text, a file's bytes, a microsecond clock, starting a program and a module
// snapshot.
#pragma once
#include <windows.h>
#include <tlhelp32.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

// The folder of the running program, without a trailing separator.
inline std::string ExeDir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string p(path, n < MAX_PATH ? n : 0);
    size_t slash = p.rfind('\\');
    return slash == std::string::npos ? p : p.substr(0, slash);
}

// The pieces of a text between CR LF pairs; a text that ends in CR LF ends in an empty piece.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

// The whole content of a file (read while others may write it); empty when it cannot be opened.
inline std::string ReadFileBytes(const std::string& path)
{
    std::string data;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return data;
    char buffer[4096];
    DWORD n;
    while (ReadFile(f, buffer, sizeof buffer, &n, NULL) && n) data.append(buffer, n);
    CloseHandle(f);
    return data;
}

// Microseconds from an arbitrary start.
inline double Now()
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart * 1e6 / (double)f.QuadPart;
}

// Starts exe with the quoted path and the arguments as its command line, in
// the given folder (the program's own when empty). False when it cannot start.
inline bool StartProgram(const std::string& exe, const std::string& arguments, const std::string& cwd,
                         PROCESS_INFORMATION* pi)
{
    std::string line = "\"" + exe + "\"";
    if (!arguments.empty()) line += " " + arguments;
    std::string folder = cwd.empty() ? exe.substr(0, exe.rfind('\\')) : cwd;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    return CreateProcessA(exe.c_str(), buffer.data(), NULL, NULL, FALSE, 0, NULL, folder.c_str(), &si, pi) != FALSE;
}

// The modules of a process as Toolhelp gives them: name and full path.
inline std::vector<std::pair<std::string, std::string>> ModuleSnapshot(DWORD pid)
{
    std::vector<std::pair<std::string, std::string>> all;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snap == INVALID_HANDLE_VALUE) return all;
    MODULEENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Module32First(snap, &e); ok; ok = Module32Next(snap, &e)) all.push_back({e.szModule, e.szExePath});
    CloseHandle(snap);
    return all;
}

// The top-level windows of a process, in the system's order; only those of
// the class cls when one is given.
struct ProcessWindows {
    DWORD pid;
    const char* cls;
    std::vector<HWND> found;
};

inline BOOL CALLBACK CollectProcessWindow(HWND hwnd, LPARAM lp)
{
    ProcessWindows* w = (ProcessWindows*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != w->pid) return TRUE;
    char cls[128];
    if (w->cls && (!GetClassNameA(hwnd, cls, sizeof cls) || strcmp(cls, w->cls))) return TRUE;
    w->found.push_back(hwnd);
    return TRUE;
}

inline std::vector<HWND> TopWindowsOf(DWORD pid, const char* cls = NULL)
{
    ProcessWindows w = {pid, cls, {}};
    EnumWindows(CollectProcessWindow, (LPARAM)&w);
    return w.found;
}
