// A stealer's global window hook brings its library into a program with a
// password box and into the guard: the guard's history names the library
// and where it arrived, once each, and nothing else that was loaded (the
// system's libraries, msgsentry, Tavrin's own, a library that a program
// with a box loads itself). A 64-bit stealer's library
// reaches a 64-bit program with a box; the 32-bit guard it cannot reach.
#include "e2e.h"
#include <stdlib.h>
#include <string>

// The tick count at which the hook library noted its arrival in `program`
// (arrival.txt, beside it); 0 while it has not.
static DWORD ArrivedAt(const std::string& dir, const std::string& program)
{
    std::string text = ReadFileBytes(JoinPath(dir, "arrival.txt"));
    std::string head = program + " ";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        if (line.compare(0, head.size(), head) == 0) return strtoul(line.c_str() + head.size(), NULL, 10);
        at = end + 2;
    }
    return 0;
}

// setterFirst: the hook is on before the victim starts, so that its library
// comes with the victim's first window, before the victim has a box.
// direct: the setter asks win32u itself, past user32's SetWindowsHookEx.
static void HookLibraryArrives(const char* caseName, int kind, bool x64, bool setterFirst, bool direct)
{
    std::string dir = FreshProgramDir(caseName);
    std::string library = JoinPath(dir, "arrival_hook.dll");
    REQUIRE(CopyFileA(FixtureOf(x64, "arrival_hook.dll").c_str(), library.c_str(), FALSE));
    Guard g = StartGuard(dir, StillList);
    size_t entries = History(g).size();
    // A program with a box that loads a library itself: never named.
    REQUIRE(CopyFileA(library.c_str(), JoinPath(dir, "own_plugin.dll").c_str(), FALSE));
    Process own = StartFixtureOf(x64, "arrival_own.exe", dir, "arrival_own.exe");
    REQUIRE(WaitUntil([&] { return ReadFileBytes(JoinPath(dir, "arrival_own.txt")) == "loaded\r\n"; }));
    Sleep(1000);   // a report of it would be in by now; ended before the hook can reach it
    Kill(own);
    Process setter, victim;
    auto setHook = [&] {
        setter = StartFixtureOf(x64, "arrival_setter.exe", dir, "setter.exe", std::to_string(kind) + (direct ? " direct" : ""));
        REQUIRE(WaitUntil([&] { return ReadFileBytes(JoinPath(dir, "arrival_setter.txt")) == "set\r\n"; }));
    };
    if (setterFirst) setHook();
    victim = StartFixtureOf(x64, "hook_victim.exe", dir, "victim.exe");
    HWND box = NULL;
    REQUIRE(WaitUntil([&] { return (box = FindProcessWindow(victim.id, VICTIM_CLASS, NULL)) != NULL; }));
    if (!setterFirst) setHook();

    // The library comes with the next message each program handles: one posted and one sent.
    for (HWND w : {box, g.main}) {
        PostMessageA(w, WM_NULL, 0, 0);
        DWORD_PTR r;
        SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &r);
    }
    DWORD inVictim = 0, inGuard = 0;
    CHECK(WaitUntil([&] { return (inVictim = ArrivedAt(dir, "victim.exe")) && (x64 || (inGuard = ArrivedAt(dir, "Tavrin.exe"))); }));

    const std::string victimText = " 发现其他程序的钩子模块进入密码框所在的程序 victim.exe: " + library;
    const std::string guardText = " 发现其他程序的钩子模块进入 Tavrin 自身: " + library;
    DWORD victimSeen = 0, guardSeen = 0;
    WaitUntil([&] {
        std::vector<std::string> h = History(g);
        for (size_t i = entries; i < h.size(); ++i) {
            if (!victimSeen && IsStamped(h[i], victimText)) victimSeen = GetTickCount();
            if (!guardSeen && IsStamped(h[i], guardText)) guardSeen = GetTickCount();
        }
        return victimSeen && (guardSeen || x64);
    });
    CHECK(victimSeen != 0);
    CHECK(guardSeen != 0 || x64);
    // At most this long (the entry was there when the history was read).
    if (inVictim && victimSeen) Note("arrival in the victim to its history entry: %lu ms", victimSeen - inVictim);
    if (inGuard && guardSeen) Note("arrival in the guard to its history entry: %lu ms", guardSeen - inGuard);
    // Nothing else that the programs loaded was named.
    Sleep(1000);
    std::vector<std::string> named;
    for (const std::string& e : History(g)) {
        if (e.find("钩子模块") != std::string::npos) named.push_back(e);
        CHECK(e.find("own_plugin.dll") == std::string::npos);
    }
    CHECK(named.size() == (x64 ? 1u : 2u));
    for (const std::string& e : named) Note("%s", e.c_str());
    Kill(setter);
    Kill(victim);
    ExitGuard(g);
}

// Set through win32u directly.
E2E_CASE(arrival_getmessage_hook) { HookLibraryArrives("arrival_getmessage_hook", WH_GETMESSAGE, false, false, true); }

// Its library comes with the victim's first window: noted then, told once the box is made.
E2E_CASE(arrival_callwndproc_hook) { HookLibraryArrives("arrival_callwndproc_hook", WH_CALLWNDPROC, false, true, false); }

E2E_CASE(mixed_arrival_getmessage_hook)
{
    HookLibraryArrives("mixed_arrival_getmessage_hook", WH_GETMESSAGE, true, false, false);
}
