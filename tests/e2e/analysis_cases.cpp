// The process analysis window: module listing on both OS families, the
// smart analysis with its marks, the report export and the failure paths.
#include "ControlIds.h"
#include "FrmModule.h"
#include "e2e.h"
#include <commctrl.h>
#include <stdlib.h>

typedef std::vector<std::pair<std::string, std::string>> Modules;

// The fixture modules, each copied under the name the case needs into
// dir\mods, loaded by modhost.exe. Loaded anywhere else, each would leave
// "<path>.ran" beside itself.
static Process StartHost(const std::string& dir, const std::vector<std::pair<const char*, const char*>>& copies)
{
    std::string mods = JoinPath(dir, "mods");
    CreateDirectoryA(mods.c_str(), NULL);
    std::string args;
    for (auto& c : copies) {
        std::string to = JoinPath(mods, c.second);
        CopyFileA(JoinPath(TestsDir(), c.first).c_str(), to.c_str(), FALSE);
        args += " \"" + to + "\"";
    }
    Process host = StartFixtureAs("modhost.exe", dir, "modhost.exe", args);
    WaitUntil([&] {
        Modules now = ModuleSnapshot(host.id);
        for (auto& c : copies) {
            bool found = false;
            for (auto& m : now) found |= lstrcmpiA(m.first.c_str(), c.second) == 0;
            if (!found) return false;
        }
        return true;
    }, 15000);
    // The loader lists a module as its load begins; nothing shows when the
    // host's loads have returned: the time for that.
    Sleep(300);
    return host;
}

// The guard brings msgsentry into every program it watches soon after it
// starts: a module list taken before that is one short. Waits until the
// process has the guard's msgsentry.dll (of the folder dir).
static void WaitWatched(const Process& p, const std::string& dir)
{
    std::string sentry = JoinPath(dir, "msgsentry.dll");
    REQUIRE(WaitUntil([&] {
        for (auto& m : ModuleSnapshot(p.id))
            if (!lstrcmpiA(m.second.c_str(), sentry.c_str())) return true;
        return false;
    }, 15000));
}

static HWND ModuleWindow(const Guard& g)
{
    HWND w = NULL;
    WaitUntil([&] {
        w = FindProcessWindow(g.process.id, FRMMODULE_CLASS, NULL);
        return w && IsWindowVisible(w);
    }, 10000);
    return w;
}

// Refreshes the list until the process is in it, and selects its row.
static bool SelectProcess(const Guard& g, DWORD pid)
{
    return WaitUntil([&] {
        Click(g.main, IDC_COMMANDREFRESH);
        Sleep(300);   // the posted click is handled before the rows are read
        return SelectProcessRow(g, pid);
    }, 10000);
}

// Opens the analysis window for the process by the button; waits until the listing is complete.
static HWND Analyse(const Guard& g, DWORD pid, size_t modules)
{
    if (!SelectProcess(g, pid)) return NULL;
    Click(g.main, IDC_COMMANDPROCESS);
    HWND w = ModuleWindow(g);
    if (w) WaitUntil([&] { return ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4).size() >= modules; }, 10000);
    return w;
}

static std::string FinalMessage() { return "分析完成!\r\n分析结果中标记的Dll具有盗号程序特征!"; }

// Runs the smart analysis and dismisses its final message; the button is disabled meanwhile.
static void RunCheck(const Guard& g, HWND w)
{
    Click(w, IDC_COMMANDCHECK);
    HWND box = WaitMessageBox(g.process.id, "Tavrin");
    REQUIRE(box != NULL);
    CHECK_EQ_STR(FinalMessage(), MessageBoxText(box));
    CHECK(!IsWindowEnabled(GetDlgItem(w, IDC_COMMANDCHECK)));
    AnswerMessageBox(box, IDOK);
    CHECK(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(w, IDC_COMMANDCHECK)) != FALSE; }, 5000));
}

static int RowOf(const std::vector<Row>& rows, const char* name)
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i][1] == name) return (int)i;
    return -1;
}

struct Mark {
    const char* name;
    const char* safety;
    int image;
    LPARAM style;
};

static void CheckMarks(HWND list, const Mark* marks, int count)
{
    auto rows = ListRows(list, 4);
    for (int m = 0; m < count; ++m) {
        int i = RowOf(rows, marks[m].name);
        CHECK(i >= 0);
        if (i < 0) continue;
        Note("%s: [%s] image %d style %08lx", marks[m].name, rows[i][3].c_str(), ListImage(list, i),
             (long)ListParam(list, i));
        CHECK_EQ_STR(marks[m].safety, rows[i][3]);
        CHECK(ListImage(list, i) == marks[m].image);
        CHECK(ListParam(list, i) == marks[m].style);
    }
}

static const LPARAM RedBold = MODULE_ROW_COLOURED | MODULE_ROW_BOLD | RGB(0xFF, 0, 0);
static const LPARAM Black = MODULE_ROW_COLOURED;

static bool IsHeader(const std::string& line)
{
    const std::string tail = std::string(" ") + std::string(49, '-') + "\"";
    return line.size() > tail.size() + 4 && line[0] == '"' && line.find("   ") != std::string::npos &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

E2E_CASE(analysis_listing_check_export)
{
    std::string dir = FreshProgramDir("analysis_listing_check_export");
    RemoveDirectoryA(JoinPath(dir, "ProcessLog.txt").c_str());  // left by an earlier run
    Process host = StartHost(dir, {{"fw_user32.dll", "fw_user32.dll"},
                                   {"fw_none.dll", "fw_none.dll"},
                                   {"fw_user32.dll", "msgsentry.dll"},
                                   {"fw_user32.dll", "mixed.Dll"},
                                   {"fw_user32.dll", "ctl.ocx"}});
    Modules modules = ModuleSnapshot(host.id);
    REQUIRE(host.id != 0);
    Guard g = StartGuard(dir);
    HWND w = Analyse(g, host.id, modules.size());
    REQUIRE(w != NULL);
    CHECK_EQ_STR("Tavrin   -  分析  modhost.exe", WindowText(w));
    HWND list = GetDlgItem(w, IDC_LISTVIEWMODULE);

    // Rows 1..n in the walk's order; on the NT family each path has the blank in front.
    auto rows = ListRows(list, 4);
    modules = ModuleSnapshot(host.id);
    if (rows.size() != modules.size()) Note("%d rows, %d modules", (int)rows.size(), (int)modules.size());
    CHECK(rows.size() == modules.size());
    for (size_t i = 0; i < rows.size() && i < modules.size(); ++i) {
        CHECK_EQ_STR(std::to_string(i + 1), rows[i][0]);
        CHECK_EQ_STR(modules[i].first, rows[i][1]);
        CHECK_EQ_STR(" " + modules[i].second, rows[i][2]);
        CHECK_EQ_STR("", rows[i][3]);
        CHECK(ListImage(list, (int)i) == I_IMAGENONE);
    }

    // An export before any analysis: row lines end with the two spaces.
    Click(w, IDC_MODULE_COMMANDSAVE);
    HWND box = WaitMessageBox(g.process.id, "成功");
    CHECK(box != NULL);
    std::string log = JoinPath(dir, "ProcessLog.txt");
    CHECK_EQ_STR("记录已经导出到：" + log, MessageBoxText(box));
    AnswerMessageBox(box, IDOK);

    RunCheck(g, w);
    const Mark first[] = {
        {"fw_user32.dll", "危险", 0, RedBold},     {"fw_none.dll", "安全", 1, 0},
        {"msgsentry.dll", "安全", I_IMAGENONE, Black}, {"mixed.Dll", "安全", I_IMAGENONE, 0},
        {"ctl.ocx", "安全", I_IMAGENONE, 0},       {"modhost.exe", "安全", 1, 0},
    };
    CheckMarks(list, first, 6);
    // What is drawn: the warning triangle in the dangerous row, nothing where no icon is set.
    int triangle = IconCellColours(list, RowOf(ListRows(list, 4), "fw_user32.dll"));
    int bare = IconCellColours(list, RowOf(ListRows(list, 4), "ctl.ocx"));
    Note("colours in the icon cell: %d with the triangle, %d without an icon", triangle, bare);
    CHECK(triangle > 2 && bare == 1);
    // No analysed module ran its code in the guard.
    for (const char* f : {"fw_user32.dll", "fw_none.dll", "msgsentry.dll", "mixed.Dll", "ctl.ocx"})
        CHECK(GetFileAttributesA(JoinPath(JoinPath(dir, "mods"), std::string(f) + ".ran").c_str()) ==
              INVALID_FILE_ATTRIBUTES);

    // Second export, then both blocks byte for byte.
    auto marked = ListRows(list, 4);
    Click(w, IDC_MODULE_COMMANDSAVE);
    box = WaitMessageBox(g.process.id, "成功");
    CHECK(box != NULL);
    AnswerMessageBox(box, IDOK);
    std::vector<std::string> lines = Lines(ReadFileBytes(log));
    CHECK(ReadFileBytes(log).size() >= 2 && ReadFileBytes(log).substr(ReadFileBytes(log).size() - 2) == "\r\n");
    lines.pop_back();  // the empty piece after the last CR LF
    CHECK(lines.size() == 2 * (rows.size() + 1));
    if (lines.size() == 2 * (rows.size() + 1)) {
        CHECK(IsHeader(lines[0]));
        CHECK(IsHeader(lines[rows.size() + 1]));
        for (size_t i = 0; i < rows.size(); ++i) {
            CHECK_EQ_STR("\"" + rows[i][0] + "  " + rows[i][1] + "  " + rows[i][2] + "  \"", lines[1 + i]);
            const Row& m = marked[i];
            CHECK_EQ_STR("\"" + m[0] + "  " + m[1] + "  " + m[2] + "  " + m[3] + "\"", lines[rows.size() + 2 + i]);
        }
    }

    // A second run marks afresh: a module that can no longer be mapped is
    // harmless now, and its number keeps the red bold of the first run.
    // (The row's path now leads nowhere: the module cannot be mapped.)
    int danger = RowOf(ListRows(list, 4), "fw_user32.dll");
    CHECK(danger >= 0);
    if (danger >= 0) {
        SetRemoteListCell(list, danger, 2, " C:\\nowhere\\fw_user32.dll");
        RunCheck(g, w);
        const Mark second[] = {{"fw_user32.dll", "安全", 1, RedBold}, {"msgsentry.dll", "安全", I_IMAGENONE, Black}};
        CheckMarks(list, second, 2);
    }

    // A report that cannot be written: an error, no success message.
    DeleteFileA(log.c_str());
    CreateDirectoryA(log.c_str(), NULL);
    Click(w, IDC_MODULE_COMMANDSAVE);
    box = WaitMessageBox(g.process.id, "错误");
    CHECK(box != NULL);
    CHECK(MessageBoxText(box).find("ProcessLog.txt") != std::string::npos);
    AnswerMessageBox(box, IDOK);
    CHECK(WaitMessageBox(g.process.id, "成功", 1000) == NULL);
    CHECK(IsRunning(g.process));
    Kill(host);
    Kill(g.process);
}

// The guard runs as on Windows 98 while this lives; the setting goes with it.
struct Windows98Setting {
    const char* keyPath = "Software\\Wine\\AppDefaults\\Tavrin.exe";
    bool set = false;
    Windows98Setting()
    {
        HKEY key;
        if (RegCreateKeyA(HKEY_CURRENT_USER, keyPath, &key) != ERROR_SUCCESS) return;
        set = RegSetValueExA(key, "Version", 0, REG_SZ, (const BYTE*)"win98", 6) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~Windows98Setting() { RegDeleteKeyA(HKEY_CURRENT_USER, keyPath); }
};

E2E_CASE(analysis_win98_paths)
{
    Windows98Setting win98;
    CHECK(win98.set);
    std::string dir = FreshProgramDir("analysis_win98_paths");
    Process host = StartHost(dir, {{"fw_none.dll", "fw_none.dll"}});
    Guard g = StartGuard(dir);
    WaitWatched(host, dir);
    Modules modules = ModuleSnapshot(host.id);
    HWND w = g.main ? Analyse(g, host.id, modules.size()) : NULL;
    CHECK(w != NULL);
    if (w) {
        auto rows = ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4);
        CHECK(rows.size() == modules.size());
        for (size_t i = 0; i < rows.size() && i < modules.size(); ++i) {
            CHECK_EQ_STR(modules[i].first, rows[i][1]);
            CHECK_EQ_STR(modules[i].second, rows[i][2]);
        }
    }
    Kill(host);
    Kill(g.process);
}

E2E_CASE(analysis_empty_and_missing_checker)
{
    std::string dir = FreshProgramDir("analysis_empty_and_missing_checker");
    DeleteFileA(JoinPath(dir, "impcheck.dll").c_str());
    Process host = StartHost(dir, {{"fw_user32.dll", "fw_user32.dll"}});
    Guard g = StartGuard(dir);

    // A row whose id reads 0, opened by double-click: the window with its caption, empty, no message.
    CHECK(SelectProcess(g, host.id));
    HWND main = Control(g, IDC_LISTVIEWMAIN);
    int row = (int)SendMessageA(main, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_CLICK, 0, 0);  // no refresh meanwhile
    CHECK(!IsChecked(Control(g, IDC_CHECKREFRESH)));
    SetRemoteListCell(main, row, 1, "0");
    DoubleClickRow(main, row);
    HWND w = ModuleWindow(g);
    REQUIRE(w != NULL);
    CHECK_EQ_STR("Tavrin   -  分析  modhost.exe", WindowText(w));
    CHECK(ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4).empty());
    CHECK(WaitMessageBox(g.process.id, "提示", 1500) == NULL);

    // The same row by the button: the message, then the window closes.
    SelectListRow(main, row);
    Click(g.main, IDC_COMMANDPROCESS);
    HWND box = WaitMessageBox(g.process.id, "提示");
    CHECK(box != NULL);
    CHECK_EQ_STR("请选择一个要分析的进程!", MessageBoxText(box));
    AnswerMessageBox(box, IDOK);
    CHECK(WaitUntil([&] { return !IsWindow(w); }, 5000));

    // impcheck.dll missing: told once, nothing marked dangerous, the guard runs on.
    size_t count = ModuleSnapshot(host.id).size();
    w = Analyse(g, host.id, count);
    REQUIRE(w != NULL);
    Click(w, IDC_COMMANDCHECK);
    box = WaitMessageBox(g.process.id, "Tavrin");
    CHECK(box != NULL);
    CHECK(MessageBoxText(box).find("impcheck.dll") != std::string::npos);
    AnswerMessageBox(box, IDOK);
    CHECK(WaitUntil([&] {
        HWND b = FindProcessWindow(g.process.id, "#32770", "Tavrin");
        return b && b != box && MessageBoxText(b) == FinalMessage();
    }, 10000));
    HWND last = FindProcessWindow(g.process.id, "#32770", "Tavrin");
    if (last) AnswerMessageBox(last, IDOK);
    for (const Row& r : ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4)) CHECK(r[3] != "危险");
    CHECK(IsRunning(g.process));
    Kill(host);
    Kill(g.process);
}

// A second opening while a listing runs: the running listing stops, and the
// window shows the second process's modules alone, under its caption.
E2E_CASE(analysis_reopened_while_listing)
{
    std::string dir = FreshProgramDir("analysis_reopened_while_listing");
    Process host = StartHost(dir, {{"fw_user32.dll", "fw_user32.dll"}, {"fw_none.dll", "fw_none.dll"}});
    Process other = StartFixtureAs("idle.exe", dir, "idle_other.exe");
    Guard g = StartGuard(dir, StillList);
    CHECK(SelectProcess(g, other.id));
    CHECK(SelectProcess(g, host.id));
    HWND main = Control(g, IDC_LISTVIEWMAIN);
    int otherRow = ProcessRow(g, other.id);
    REQUIRE(otherRow >= 0);
    LPARAM at = RowPoint(main, otherRow);
    Modules others = ModuleSnapshot(other.id);
    // The double-click on the other row waits in the queue behind the
    // button: it is handled inside the listing of the host's first module.
    {
        Frozen frozen(g.process.id);
        Click(g.main, IDC_COMMANDPROCESS);
        DoubleClickAt(main, at);
    }
    HWND w = ModuleWindow(g);
    REQUIRE(w != NULL);
    CHECK(WaitUntil([&] { return WindowText(w) == "Tavrin   -  分析  idle_other.exe"; }, 10000));
    // The listing has come to its end; rows of the stopped one would come
    // after, within the same pass through the queue.
    WaitUntil([&] { return ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4).size() >= others.size(); }, 10000);
    Sleep(500);   // what must not come shows nothing: the time it would take
    auto rows = ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4);
    if (rows.size() != others.size()) Note("%d rows, %d modules of idle_other.exe", (int)rows.size(), (int)others.size());
    CHECK(rows.size() == others.size());
    for (size_t i = 0; i < rows.size() && i < others.size(); ++i) {
        CHECK_EQ_STR(std::to_string(i + 1), rows[i][0]);
        CHECK_EQ_STR(others[i].first, rows[i][1]);
    }
    CHECK(IsRunning(g.process));
    Kill(host);
    Kill(other);
    Kill(g.process);
}

// The window closed, or refilled for another process, while a run goes on.
E2E_CASE(analysis_interrupted)
{
    std::string dir = FreshProgramDir("analysis_interrupted");
    Process host = StartHost(dir, {{"fw_user32.dll", "fw_user32.dll"}, {"fw_none.dll", "fw_none.dll"}});
    Process other = StartFixtureAs("idle.exe", dir, "idle_other.exe");
    Guard g = StartGuard(dir);
    WaitWatched(host, dir);
    WaitWatched(other, dir);
    size_t count = ModuleSnapshot(host.id).size();
    HWND w = Analyse(g, host.id, count);
    REQUIRE(w != NULL);

    // Refilled: the click and the second opening wait in the queue together,
    // so the opening runs inside the analysis's first pass through the queue.
    CHECK(SelectProcess(g, other.id));
    {
        Frozen frozen(g.process.id);
        Click(w, IDC_COMMANDCHECK);
        Click(g.main, IDC_COMMANDPROCESS);
    }
    CHECK(WaitUntil([&] { return WindowText(w) == "Tavrin   -  分析  idle_other.exe"; }, 10000));
    // The listing has come to its end; a mark of the interrupted run would
    // follow within the same pass through the queue.
    size_t listed = ModuleSnapshot(other.id).size();
    WaitUntil([&] { return ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4).size() >= listed; }, 10000);
    Sleep(500);   // what must not come shows nothing: the time it would take
    auto rows = ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4);
    CHECK(!rows.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
        CHECK_EQ_STR("", rows[i][3]);
        CHECK(ListImage(GetDlgItem(w, IDC_LISTVIEWMODULE), (int)i) == I_IMAGENONE);
    }
    CHECK(FindProcessWindow(g.process.id, "#32770", "Tavrin") == NULL);
    CHECK(IsWindowEnabled(GetDlgItem(w, IDC_COMMANDCHECK)));

    // Closed during a run: the run stops at once; no crash, no message for the vanished rows.
    {
        Frozen frozen(g.process.id);
        Click(w, IDC_COMMANDCHECK);
        PostMessageA(w, WM_CLOSE, 0, 0);
    }
    CHECK(WaitUntil([&] { return !IsWindow(w); }, 5000));
    Sleep(1000);   // a crash or a message box would follow the close at once
    CHECK(IsRunning(g.process));
    CHECK(FindProcessWindow(g.process.id, "#32770", "Tavrin") == NULL);
    // A new window, filled afresh; its marks are drawn (the first window took
    // nothing with it that the next one needs).
    w = Analyse(g, host.id, count);
    CHECK(w != NULL && ListRows(GetDlgItem(w, IDC_LISTVIEWMODULE), 4).size() == count);
    if (w) {
        HWND list = GetDlgItem(w, IDC_LISTVIEWMODULE);
        RunCheck(g, w);
        int danger = RowOf(ListRows(list, 4), "fw_user32.dll");
        CHECK(danger >= 0 && ListImage(list, danger) == 0);
        int colours = danger >= 0 ? IconCellColours(list, danger) : 0;
        Note("colours in the mark of fw_user32.dll: %d", colours);
        CHECK(colours > 2);
    }
    Kill(host);
    Kill(other);
    Kill(g.process);
}
