// Programs the user trusts read password boxes undisturbed; everyone else
// is caught as before. The stealer (hook_stealer.exe, which writes what it
// got to stealer.txt) is trusted from the history's alerts, once or always;
// a list that another program wrote, or that is damaged, trusts nothing.
// The guard's windows are driven with the mouse's own input.
#include "ControlIds.h"
#include "e2e.h"
#include <commctrl.h>
#include <shlobj.h>

static const char* const FoundText = " 内存中发现盗号程序: ";

struct TrustScene {
    std::string dir;
    Guard g;
    Process victim;

    TrustScene(const char* name, int settings, bool victim64 = false)
    {
        dir = FreshProgramDir(name);
        if (!SentryAsksGuard(dir)) SkipCase("msgsentry.dll does not ask the guard through its pipe");
        g = StartGuard(dir, settings);
        victim = StartFixtureOf(victim64, "hook_victim.exe", dir, "hook_victim.exe");
        REQUIRE(WaitUntil([] { return FindWindowA(VICTIM_CLASS, NULL) != NULL; }, 30000));
    }
    ~TrustScene() { Kill(victim); }

    std::string Got() { return ReadFileBytes(JoinPath(dir, "stealer.txt")); }
    // A stealer of that name reads the victim's password box once: whether
    // it got the password (an ended one writes nothing).
    bool Steal(const char* name, bool x64 = false)
    {
        DeleteFileA(JoinPath(dir, "stealer.txt").c_str());
        Process p = StartFixtureOf(x64, "hook_stealer.exe", dir, name, "pw get 1");
        CHECK(WaitExit(p, 30000));
        return Got().find("text=secret-pw") != std::string::npos;
    }
    bool HistoryHas(const std::string& text)
    {
        for (const std::string& e : History(g))
            if (IsStamped(e, text)) return true;
        return false;
    }
    // The newest alert about name, chosen in the history window, and a
    // trust button of that window clicked.
    void TrustFromAlert(const char* name, int button)
    {
        Click(g.main, IDC_COMMANDHISTORY);
        HWND warn = NULL;
        REQUIRE(WaitUntil([&] { return (warn = FindProcessWindow(g.process.id, FRMWARN_CLASS, NULL)) && IsWindowVisible(warn); }));
        std::vector<std::string> h = History(g);
        int row = -1;
        for (int i = 0; i < (int)h.size(); ++i)
            if (IsStamped(h[i], FoundText + std::string(name))) row = i;
        REQUIRE(row >= 0);
        SelectListRow(HistoryList(g), row);
        Click(warn, button);
    }
    HWND TrustWindow()
    {
        Click(g.main, IDC_COMMANDTRUST);
        HWND w = NULL;
        REQUIRE(WaitUntil([&] { return (w = FindProcessWindow(g.process.id, FRMTRUST_CLASS, NULL)) && IsWindowVisible(w); }));
        return w;
    }
};

// Trusted once from its alert, the running stealer reads the box the next
// time and lives; another process of the same file is still ended.
E2E_CASE(trust_once_from_alert)
{
    TrustScene s("trust_once_from_alert", StillList | AutoKillOff);
    HANDLE step = CreateEventA(NULL, FALSE, FALSE, "HookStealerStep");
    HANDLE done = CreateEventA(NULL, FALSE, FALSE, "HookStealerDone");
    Process p = StartFixtureAs("hook_stealer.exe", s.dir, "stealer.exe", "pw get 2 step");
    REQUIRE(WaitForSingleObject(done, 30000) == WAIT_OBJECT_0);
    CHECK(s.Got().find("text=secret-pw") == std::string::npos);   // refused, alerted, not ended (auto-kill off)
    CHECK(WaitUntil([&] { return s.HistoryHas(FoundText + std::string("stealer.exe")); }));
    s.TrustFromAlert("stealer.exe", IDC_WARN_TRUSTONCE);
    CHECK(WaitUntil([&] { return s.HistoryHas(" 已信任该进程, 直到它结束: stealer.exe"); }));
    size_t entries = History(s.g).size();
    SetEvent(step);
    CHECK(WaitExit(p, 30000));
    CHECK(s.Got().find("text=secret-pw") != std::string::npos);
    CHECK(History(s.g).size() == entries);   // no alert about the trusted read

    // Auto-kill on: a new process of the same file is a stranger again.
    Click(s.g.main, IDC_CHECKAUTOKILL);
    CHECK(WaitUntil([&] { return IsChecked(Control(s.g, IDC_CHECKAUTOKILL)); }));
    CHECK(!s.Steal("stealer.exe"));
    CHECK(WaitUntil([&] { return s.HistoryHas(" 结束盗号程序成功: stealer.exe"); }));
    CloseHandle(step);
    CloseHandle(done);
    ExitGuard(s.g);
}

// Trusted always from the alert that ended it: its file goes on the list,
// and every process of it reads undisturbed from then on, while a stranger
// is still ended. The list's window shows it and takes it off again.
E2E_CASE(trust_always_from_alert)
{
    TrustScene s("trust_always_from_alert", StillList);
    CHECK(!s.Steal("stealer.exe"));
    CHECK(WaitUntil([&] { return s.HistoryHas(" 结束盗号程序成功: stealer.exe"); }));
    s.TrustFromAlert("stealer.exe", IDC_WARN_TRUSTALWAYS);
    std::string path = JoinPath(s.dir, "stealer.exe");
    CHECK(WaitUntil([&] { return s.HistoryHas(" 已将程序加入信任列表: " + path); }));
    std::vector<std::string> lines = FileLines(JoinPath(s.dir, "Trusted.txt"));
    CHECK(lines.size() == 3 && lines.size() == 3 && EndsWith(lines[1], " " + path));
    size_t entries = History(s.g).size();
    CHECK(s.Steal("stealer.exe"));
    CHECK(!s.Steal("stranger.exe"));
    CHECK(WaitUntil([&] { return s.HistoryHas(" 结束盗号程序成功: stranger.exe"); }));
    CHECK(History(s.g).size() == entries + 2);   // the stranger's alert and end only
    // A stealer of the same name elsewhere is a stranger.
    std::string aside = JoinPath(s.dir, "aside");
    CreateDirectoryA(aside.c_str(), NULL);
    DeleteFileA(JoinPath(s.dir, "stealer.txt").c_str());
    Process namesake = StartFixtureAs("hook_stealer.exe", aside, "stealer.exe", "pw get 1");
    CHECK(WaitExit(namesake, 30000));
    CHECK(ReadFileBytes(JoinPath(aside, "stealer.txt")).find("text=secret-pw") == std::string::npos);

    // The window lists it; taken off, the stealer is a stranger again.
    HWND w = s.TrustWindow();
    std::vector<Row> rows = ListRows(GetDlgItem(w, IDC_LISTVIEWTRUST), 2);
    CHECK(rows.size() == 1 && rows[0][0] == path && rows[0][1].size() == 64);
    SelectListRow(GetDlgItem(w, IDC_LISTVIEWTRUST), 0);
    Click(w, IDC_TRUST_COMMANDREMOVE);
    CHECK(WaitUntil([&] { return s.HistoryHas(" 已将程序移出信任列表: " + path); }));
    CHECK(ListRows(GetDlgItem(w, IDC_LISTVIEWTRUST), 2).empty());
    CHECK(!s.Steal("stealer.exe"));

    // Added again as a file chosen in the open-file box: trusted again.
    Click(w, IDC_TRUST_COMMANDADD);
    HWND box = WaitMessageBox(s.g.process.id, "选择要信任的程序");
    REQUIRE(box != NULL);
    // The file name's box: an edit of its own, or the edit of a combo box
    // (an extended one under Wine).
    HWND name = NULL;
    REQUIRE(WaitUntil([&] {
        name = GetDlgItem(box, 0x480);
        HWND combo = GetDlgItem(box, 0x47c);
        if (!name && combo) name = (HWND)SendMessageA(combo, CBEM_GETEDITCONTROL, 0, 0);
        if (!name && combo) name = FindWindowExA(combo, NULL, "Edit", NULL);
        return name != NULL;
    }));
    SendMessageA(name, WM_SETTEXT, 0, (LPARAM)path.c_str());
    Click(box, IDOK);
    CHECK(WaitUntil([&] { return ListRows(GetDlgItem(w, IDC_LISTVIEWTRUST), 1).size() == 1; }));
    CHECK(s.Steal("stealer.exe"));

    // Its file changed (a byte added, as a stealer that puts itself in a
    // trusted program's place would change it): a stranger again.
    HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, NULL, OPEN_EXISTING, 0, NULL);
    DWORD n = 0;
    CHECK(WriteFile(f, "x", 1, &n, NULL) && n == 1);
    CloseHandle(f);
    DeleteFileA(JoinPath(s.dir, "stealer.txt").c_str());
    Process changed = Start(path, "pw get 1");
    CHECK(WaitExit(changed, 30000));
    CHECK(s.Got().find("text=secret-pw") == std::string::npos);
    ExitGuard(s.g);
}

// A stealer writes a good list of its own naming itself while the guard
// runs: reported, and it is ended all the same. The user puts the guard's
// own list back.
E2E_CASE(trust_list_forged)
{
    TrustScene s("trust_list_forged", StillList);
    std::string list = JoinPath(s.dir, "Trusted.txt"), stealer = JoinPath(s.dir, "stealer.exe");
    REQUIRE(CopyFileA(JoinPath(TestsDir(), "hook_stealer.exe").c_str(), stealer.c_str(), FALSE));
    Process forger = StartFixtureAs("trust_forger.exe", s.dir, "trust_forger.exe", "\"" + list + "\" \"" + stealer + "\"");
    DWORD code = 99;
    CHECK(WaitExit(forger, 30000, &code) && code == 0);
    CHECK(WaitUntil([&] { return s.HistoryHas(" 信任列表文件已被其他程序修改, 确认之前不信任其中任何程序: " + list); }));
    CHECK(!s.Steal("stealer.exe"));
    CHECK(WaitUntil([&] { return s.HistoryHas(" 结束盗号程序成功: stealer.exe"); }));
    HWND w = s.TrustWindow();
    CHECK(ListRows(GetDlgItem(w, IDC_LISTVIEWTRUST), 1).size() == 1);   // what the forger wrote, shown
    Click(w, IDC_TRUST_COMMANDRESTORE);
    CHECK(WaitUntil([&] { return s.HistoryHas(" 已恢复原来的信任列表: " + list); }));
    CHECK(ListRows(GetDlgItem(w, IDC_LISTVIEWTRUST), 1).empty());
    CHECK(FileLines(list).size() == 2);   // the header and the end: no program
    CHECK(IsWindowEnabled(GetDlgItem(w, IDC_TRUST_COMMANDADD)) && !IsWindowEnabled(GetDlgItem(w, IDC_TRUST_COMMANDRESTORE)));
    ExitGuard(s.g);
}

// Another program writes the list: a good list of the guard's own making,
// put back after the user took its program off. The guard reports it and
// trusts nothing of it until the user confirms it in the list's window. A
// list cut short is reported at the start and trusts nothing.
E2E_CASE(trust_list_tampered)
{
    TrustScene s("trust_list_tampered", StillList);
    std::string list = JoinPath(s.dir, "Trusted.txt"), kept = JoinPath(s.dir, "kept.txt");
    CHECK(!s.Steal("stealer.exe"));
    s.TrustFromAlert("stealer.exe", IDC_WARN_TRUSTALWAYS);
    CHECK(WaitUntil([&] { return s.HistoryHas(" 已将程序加入信任列表: " + JoinPath(s.dir, "stealer.exe")); }));
    REQUIRE(CopyFileA(list.c_str(), kept.c_str(), FALSE));
    HWND w = s.TrustWindow();
    SelectListRow(GetDlgItem(w, IDC_LISTVIEWTRUST), 0);
    Click(w, IDC_TRUST_COMMANDREMOVE);
    CHECK(WaitUntil([&] { return ListRows(GetDlgItem(w, IDC_LISTVIEWTRUST), 1).empty(); }));

    // Put back behind the guard's back: told, and not trusted.
    REQUIRE(CopyFileA(kept.c_str(), list.c_str(), FALSE));
    CHECK(WaitUntil([&] { return s.HistoryHas(" 信任列表文件已被其他程序修改, 确认之前不信任其中任何程序: " + list); }));
    CHECK(!s.Steal("stealer.exe"));
    // The window shows what the file holds and waits for the user.
    CHECK(WaitUntil([&] { return ListRows(GetDlgItem(w, IDC_LISTVIEWTRUST), 1).size() == 1; }, 10000));
    CHECK(WindowText(GetDlgItem(w, IDC_TRUST_LABELSTATE)).find("确认之前不信任") != std::string::npos);
    CHECK(IsWindowEnabled(GetDlgItem(w, IDC_TRUST_COMMANDCONFIRM)) && !IsWindowEnabled(GetDlgItem(w, IDC_TRUST_COMMANDADD)));
    Click(w, IDC_TRUST_COMMANDCONFIRM);
    CHECK(WaitUntil([&] { return s.HistoryHas(" 已确认信任列表: " + list); }));
    CHECK(s.Steal("stealer.exe"));

    // Cut short while the guard is away: told at the start, nothing trusted.
    ExitGuard(s.g);
    std::string bytes = ReadFileBytes(list);
    HANDLE f = CreateFileA(list.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD n = 0;
    WriteFile(f, bytes.data(), (DWORD)bytes.size() - 10, &n, NULL);
    CloseHandle(f);
    s.g = StartGuard(s.dir, StillList);
    CHECK(WaitUntil([&] { return s.HistoryHas(" 信任列表文件已损坏或不完整, 其中的程序均不受信任: " + list); }));
    CHECK(!s.Steal("stealer.exe"));
    ExitGuard(s.g);
}

// The same with 64-bit programs on 64-bit Windows: a 64-bit stealer trusted
// always reads a 64-bit victim's box (both sides through msgsentry64).
E2E_CASE(mixed_trust_always_64)
{
    TrustScene s("mixed_trust_always_64", StillList, true);
    CHECK(!s.Steal("thief.exe", true));
    CHECK(WaitUntil([&] { return s.HistoryHas(" 结束盗号程序成功: thief.exe"); }));
    s.TrustFromAlert("thief.exe", IDC_WARN_TRUSTALWAYS);
    CHECK(WaitUntil([&] { return s.HistoryHas(" 已将程序加入信任列表: " + JoinPath(s.dir, "thief.exe")); }));
    CHECK(s.Steal("thief.exe", true));
    CHECK(!s.Steal("stranger.exe", true));
    ExitGuard(s.g);
}

// A program folder that takes no new file (locked_folder.sh): the list is
// kept in the user's application-data folder, as Record.txt is, and trusts
// from there. The victim and the stealer run from a folder beside it.
static void TrustLockedFolder()
{
    std::string dir = JoinPath(JoinPath(BuildDir(), "e2e"), "trust_locked_folder");
    std::string aside = JoinPath(JoinPath(BuildDir(), "e2e"), "trust_locked_folder_programs");
    CreateDirectoryA(aside.c_str(), NULL);
    char appData[MAX_PATH] = "";
    SHGetFolderPathA(NULL, CSIDL_APPDATA, NULL, 0, appData);
    std::string list = JoinPath(JoinPath(appData, "Tavrin"), "Trusted.txt");
    DeleteFileA(list.c_str());
    Guard g = StartGuard(dir, StillList);
    Process victim = StartFixtureAs("hook_victim.exe", aside, "hook_victim.exe");
    REQUIRE(WaitUntil([] { return FindWindowA(VICTIM_CLASS, NULL) != NULL; }, 30000));
    auto steal = [&] {
        DeleteFileA(JoinPath(aside, "stealer.txt").c_str());
        Process p = StartFixtureAs("hook_stealer.exe", aside, "stealer.exe", "pw get 1");
        CHECK(WaitExit(p, 30000));
        return ReadFileBytes(JoinPath(aside, "stealer.txt")).find("text=secret-pw") != std::string::npos;
    };
    auto has = [&](const std::string& text) {
        for (const std::string& e : History(g))
            if (IsStamped(e, text)) return true;
        return false;
    };
    CHECK(!steal());
    CHECK(WaitUntil([&] { return has(FoundText + std::string("stealer.exe")); }));
    Click(g.main, IDC_COMMANDHISTORY);
    HWND warn = NULL;
    REQUIRE(WaitUntil([&] { return (warn = FindProcessWindow(g.process.id, FRMWARN_CLASS, NULL)) && IsWindowVisible(warn); }));
    std::vector<std::string> h = History(g);
    for (int i = 0; i < (int)h.size(); ++i)
        if (IsStamped(h[i], FoundText + std::string("stealer.exe"))) SelectListRow(HistoryList(g), i);
    Click(warn, IDC_WARN_TRUSTALWAYS);
    CHECK(WaitUntil([&] { return has(" 已将程序加入信任列表: " + JoinPath(aside, "stealer.exe")); }));
    CHECK(FileLines(list).size() == 3);
    CHECK(GetFileAttributesA(JoinPath(dir, "Trusted.txt").c_str()) == INVALID_FILE_ATTRIBUTES);
    CHECK(steal());
    Kill(victim);
    ExitGuard(g);
    DeleteFileA(list.c_str());
}
static CaseRegistrar lockedFolderRegistrar("trust_locked_folder", TrustLockedFolder);
