// Auto-run registration, the help window, the maker link, the installer of
// the release, and where an installed copy keeps its records.
#include "ControlIds.h"
#include "Maker.h"
#include "e2e.h"
#include "RealInput.h"
#include <algorithm>
#include <shlobj.h>
#include <stdlib.h>
#include <winternl.h>

static const char RunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// ---- The Run key

struct RunValue {
    bool present = false;
    DWORD type = 0;
    std::string bytes;    // as RegQueryValueExA hands them out, NUL included
    std::wstring wide;    // as stored
};

static RunValue ReadRunValue()
{
    RunValue v;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return v;
    char bytes[2048];
    DWORD size = sizeof bytes;
    v.present = RegQueryValueExA(key, "Tavrin", NULL, &v.type, (BYTE*)bytes, &size) == ERROR_SUCCESS;
    if (v.present) v.bytes.assign(bytes, size);
    wchar_t wide[1024];
    size = sizeof wide;
    if (RegQueryValueExW(key, L"Tavrin", NULL, NULL, (BYTE*)wide, &size) == ERROR_SUCCESS)
        v.wide.assign(wide, size / sizeof(wchar_t));
    RegCloseKey(key);
    return v;
}

static std::vector<std::string> RunValueNames()
{
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

static void DeleteRunValue()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, "Tavrin");
    RegCloseKey(key);
}

static std::wstring Wide936(const std::string& text)
{
    wchar_t buffer[1024];
    int n = MultiByteToWideChar(936, 0, text.data(), (int)text.size(), buffer, 1024);
    return std::wstring(buffer, n);
}

// Exactly one value "Tavrin" beside the ones that were there before: REG_SZ,
// the quoted path of Tavrin.exe in the folder, whole, with its NUL.
static void CheckRunValue(const std::string& dir, const std::vector<std::string>& before)
{
    std::string command = "\"" + JoinPath(dir, "Tavrin.exe") + "\"";
    RunValue v = ReadRunValue();
    CHECK(v.present);
    CHECK(v.type == REG_SZ);
    CHECK_EQ_STR(command + std::string(1, '\0'), v.bytes);
    CHECK(v.wide == Wide936(command + std::string(1, '\0')));
    std::vector<std::string> expected = before, names = RunValueNames();
    expected.push_back("Tavrin");
    CHECK(names.size() == expected.size());
    for (const std::string& name : expected) {
        int seen = 0;
        for (const std::string& n : names) seen += lstrcmpiA(n.c_str(), name.c_str()) == 0;
        if (seen != 1) Note("value %s found %d times", name.c_str(), seen);
        CHECK(seen == 1);
    }
}

// A folder with a blank and double-byte characters in its name is stored
// whole, and every start writes the one value again.
E2E_CASE(auto_run)
{
    DeleteRunValue();
    std::vector<std::string> before = RunValueNames();

    std::string plain = FreshProgramDir("auto_run");
    Guard g = StartGuard(plain);
    CheckRunValue(plain, before);

    // A click on CheckAutoRun leaves it checked; the same click clears an ordinary check box.
    HWND autoRun = Control(g, IDC_CHECKAUTORUN), refresh = Control(g, IDC_CHECKREFRESH);
    Click(g.main, IDC_CHECKREFRESH);
    CHECK(WaitUntil([&] { return !IsChecked(refresh); }, 5000));
    Click(g.main, IDC_CHECKAUTORUN);
    Click(g.main, IDC_CHECKAUTORUN);
    Click(g.main, IDC_CHECKREFRESH);
    CHECK(WaitUntil([&] { return IsChecked(refresh); }, 5000));
    CHECK(IsChecked(autoRun));
    ExitGuard(g);

    g = StartGuard(plain);
    CheckRunValue(plain, before);
    ExitGuard(g);

    std::string chinese = FreshProgramDir("测试 目录");
    g = StartGuard(chinese);
    CheckRunValue(chinese, before);
    ExitGuard(g);
}

// Deny the value writes on the Run key to everybody for the time of one start.
struct RunKeyLock {
    HKEY key = NULL;
    std::vector<char> saved;
    bool locked = false;
    RunKeyLock()
    {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunKey, 0, READ_CONTROL | WRITE_DAC, &key) != ERROR_SUCCESS) return;
        DWORD size = 0;
        RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, NULL, &size);
        saved.resize(size);
        if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved.data(), &size) != ERROR_SUCCESS) return;
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = NULL;
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
        char aclBuffer[256];
        ACL* acl = (ACL*)aclBuffer;
        InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION);
        AddAccessDeniedAce(acl, ACL_REVISION, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, everyone);
        AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone);
        SECURITY_DESCRIPTOR sd;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
        locked = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
        FreeSid(everyone);
    }
    ~RunKeyLock()
    {
        if (locked) RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, (PSECURITY_DESCRIPTOR)saved.data());
        if (key) RegCloseKey(key);
    }
};

static bool CanWriteRunKey()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

E2E_CASE(auto_run_denied)
{
    DeleteRunValue();
    Guard g;
    bool denied;
    {
        RunKeyLock lock;
        CHECK(lock.locked);
        denied = !CanWriteRunKey();
        CHECK(denied);
        g = LaunchGuard(FreshProgramDir("auto_run_denied"));
        // Start-up went through to the end: the window shows, no message box came.
        CHECK(g.main != NULL);
        CHECK(!ReadRunValue().present);
    }
    if (!g.main) return;
    CHECK(FindProcessWindow(g.process.id, "#32770", NULL) == NULL);
    CHECK(IsWindowVisible(g.main) && IsChecked(Control(g, IDC_CHECKAUTORUN)));
    ExitGuard(g);
}

// ---- The help window

static const char* const HelpLines[] = {
    "Tavrin 使用帮助",
    "========================================",
    "密码防盗首选产品，特别适用于QQ、MSN、ICQ、UC、网络游戏(传奇、大话、奇迹、U0、大海战、龙与地下城等等)等常用程序的"
    "密码防盗。独创的智能分析技术可保证查杀任何未知盗号程序。",
    "",
    "1、软件运行后自动启动防盗系统，默认情况下当发现盗号行为时，会发出报警、弹出主窗体并自动查杀盗号程序。也可手动"
    "通过\"结束进程\"功能杀掉内存中的可疑进程。",
    "2、进程分析功能用于防止用户使用的进程被植入非法盗号模块。对于分析结果中标记为红色的DLL文件可以对照\"常见DLL\"或"
    "通过在Google搜索进一步确认其是否为盗号程序。",
    "3、如果您有任何问题，请及时联系我们。",
    MAKER_AUTHOR,
    MAKER_IM,
    MAKER_EMAIL,
    MAKER_WEB_LINE,
};

static std::vector<HWND> HelpWindowsOf(const Guard& g) { return TopWindowsOf(g.process.id, FORMHELP_CLASS); }

static void CheckHelpWindow(const Guard& g, HWND help)
{
    std::string text;
    for (size_t i = 0; i < sizeof HelpLines / sizeof HelpLines[0]; ++i) text += (i ? "\r\n" : "") + std::string(HelpLines[i]);
    CHECK_EQ_STR("Tavrin 使用帮助", WindowText(help));
    CHECK_EQ_STR(text, WindowText(GetDlgItem(help, IDC_LABELHELP)));
    CHECK_EQ_STR("确定", WindowText(GetDlgItem(help, IDC_COMMANDOK)));
    CHECK(IsWindowVisible(help));
    CHECK(GetWindow(help, GW_OWNER) == g.main);
    LONG style = GetWindowLongA(help, GWL_STYLE);
    CHECK(!(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)));
    RECT h, m;
    GetWindowRect(help, &h);
    GetWindowRect(g.main, &m);
    CHECK(abs((h.left + h.right) - (m.left + m.right)) <= 2 && abs((h.top + h.bottom) - (m.top + m.bottom)) <= 2);
    // 4935 x 5835 twips is the client area: as wide as that, and the OK
    // button's bottom 540 twips above the client's bottom edge.
    HDC screen = GetDC(NULL);
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(NULL, screen);
    RECT client, ok;
    GetClientRect(help, &client);
    GetWindowRect(GetDlgItem(help, IDC_COMMANDOK), &ok);
    MapWindowPoints(NULL, help, (POINT*)&ok, 2);
    Note("client %ld x %ld, OK button bottom at %ld", client.right, client.bottom, ok.bottom);
    CHECK(client.right == MulDiv(4935, dpi, 1440));
    CHECK(abs(client.bottom - ok.bottom - MulDiv(540, dpi, 1440)) <= 1);
}

E2E_CASE(help_window)
{
    Guard g = StartGuard(FreshProgramDir("help_window"));
    ClickNow(g.main, IDC_COMMANDHELP);
    ClickNow(g.main, IDC_COMMANDHELP);
    std::vector<HWND> open = HelpWindowsOf(g);
    REQUIRE(open.size() == 1);
    CheckHelpWindow(g, open[0]);

    // CommandOK unloads it; the next click makes a new one, the close box unloads that.
    ClickNow(open[0], IDC_COMMANDOK);
    CHECK(!IsWindow(open[0]) && HelpWindowsOf(g).empty());
    ClickNow(g.main, IDC_COMMANDHELP);
    open = HelpWindowsOf(g);
    CHECK(open.size() == 1);
    if (open.size() == 1) {
        CheckHelpWindow(g, open[0]);
        SendMessageTimeoutA(open[0], WM_CLOSE, 0, 0, SMTO_BLOCK, 15000, NULL);
        CHECK(!IsWindow(open[0]) && HelpWindowsOf(g).empty());
    }
    // Open at exit: the shutdown unloads it with the rest.
    ClickNow(g.main, IDC_COMMANDHELP);
    CHECK(HelpWindowsOf(g).size() == 1);
    ExitGuard(g);
}

// ---- The maker link

// Points the shell's open command of one URL scheme at a program for the
// time of a case, and puts the old command back.
struct UrlHandler {
    std::string keyPath, old;
    bool hadOld = false;
    UrlHandler(const std::string& scheme, const std::string& command)
        : keyPath("Software\\Classes\\" + scheme + "\\shell\\open\\command")
    {
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL))
            return;
        char buffer[1024];
        DWORD size = sizeof buffer;
        hadOld = RegQueryValueExA(key, NULL, NULL, NULL, (BYTE*)buffer, &size) == ERROR_SUCCESS;
        if (hadOld) old.assign(buffer);
        RegSetValueExA(key, NULL, 0, REG_SZ, (const BYTE*)command.c_str(), (DWORD)command.size() + 1);
        RegCloseKey(key);
    }
    ~UrlHandler()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE, &key)) return;
        if (hadOld) RegSetValueExA(key, NULL, 0, REG_SZ, (const BYTE*)old.c_str(), (DWORD)old.size() + 1);
        else RegDeleteValueA(key, NULL);
        RegCloseKey(key);
    }
};

static void PressLabel(HWND label) { RealClickAt(label); }

E2E_CASE(maker_link)
{
    std::string address = MAKER_WEB_ADDRESS;
    std::string scheme = address.substr(0, address.find(':'));
    std::string dir = FreshProgramDir("maker_link");
    std::string browser = JoinPath(dir, "urlrecord.exe"), record = JoinPath(dir, "url.txt");
    CopyFileA(JoinPath(TestsDir(), "urlrecord.exe").c_str(), browser.c_str(), FALSE);
    DeleteFileA(record.c_str());
    UrlHandler handler(scheme, "\"" + browser + "\" \"%1\"");

    Guard g = StartGuard(dir);
    HWND label = Control(g, IDC_LABELCOPYRIGHT);
    CHECK_EQ_STR(MAKER_COPYRIGHT, WindowText(label));
    PressLabel(label);
    CHECK(WaitUntil([&] { return !ReadFileBytes(record).empty(); }, 20000));
    CHECK_EQ_STR(address + "\n", ReadFileBytes(record));
    // The guard goes on as before: no message, the window stays as it was.
    CHECK(IsRunning(g.process) && IsWindowVisible(g.main));
    CHECK(FindProcessWindow(g.process.id, "#32770", NULL) == NULL);
    ExitGuard(g);
}

// ---- The installer

static bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

static std::string FolderPath(int csidl)
{
    char path[MAX_PATH] = "";
    SHGetFolderPathA(NULL, csidl, NULL, 0, path);
    return path;
}

static const char UninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrin";

static bool KeyExists(const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A file the system deletes at the next restart (MoveFileEx with no target).
static bool PendingDeletion(const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return false;
    std::vector<char> data(65536);
    DWORD size = (DWORD)data.size();
    LONG result = RegQueryValueExA(key, "PendingFileRenameOperations", NULL, NULL, (BYTE*)data.data(), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return false;
    // Pairs of NUL-terminated names: source, then an empty target for a deletion.
    for (size_t at = 0; at < size && data[at];) {
        std::string source = data.data() + at;
        at += source.size() + 1;
        std::string target = at < size ? data.data() + at : "";
        at += target.size() + 1;
        if (!source.empty() && source.back() == '\\') source.pop_back();   // folders may end in a separator
        if (target.empty() && source.size() >= path.size() &&
            !lstrcmpiA(source.c_str() + source.size() - path.size(), path.c_str()))
            return true;
    }
    return false;
}

static bool RunToEnd(const std::string& exe, const std::string& arguments, DWORD* exitCode)
{
    Process p = Start(exe, arguments);
    bool ended = WaitExit(p, 120000, exitCode);
    if (p.handle) CloseHandle(p.handle);
    return ended;
}

static std::string SetupPath()
{
    std::string dist = JoinPath(BuildDir(), "dist"), setup;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(JoinPath(dist, "Tavrin-*-setup.exe").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        setup = JoinPath(dist, found.cFileName);
        FindClose(find);
    }
    return setup;
}

static std::string InstalledDir() { return JoinPath(FolderPath(CSIDL_PROGRAM_FILES), "Tavrin"); }

static const char* const InstalledFiles[] = {"Tavrin.exe", "TavrinWatch.exe", "msgsentry.dll", "impcheck.dll", "ReadMe.txt", "uninstall.exe"};

// A silent install that ends with success (the case stops when it does
// not) and leaves every file in place.
static void InstallSilently(const std::string& setup)
{
    DWORD code = 1;
    REQUIRE(RunToEnd(setup, "/S", &code) && code == 0);
    for (const char* f : InstalledFiles) {
        if (!Exists(JoinPath(InstalledDir(), f))) Note("not installed: %s", f);
        CHECK(Exists(JoinPath(InstalledDir(), f)));
    }
}

// The uninstaller runs on from a copy of itself; its last step removes its
// Add/Remove Programs entry.
static void UninstallSilently()
{
    DWORD code = 1;
    CHECK(RunToEnd(JoinPath(InstalledDir(), "uninstall.exe"), "/S", &code) && code == 0);
    CHECK(WaitUntil([&] { return !KeyExists(UninstallKey); }, 60000));
}

static FILETIME WriteTime(const std::string& path)
{
    FILETIME t = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) t = data.ftLastWriteTime;
    return t;
}

E2E_CASE(installer)
{
    std::string setup = SetupPath();
    REQUIRE(!setup.empty());
    std::string installed = InstalledDir();
    std::string menu = JoinPath(FolderPath(CSIDL_COMMON_PROGRAMS), "Tavrin");
    DeleteRunValue();

    InstallSilently(setup);
    CHECK(Exists(JoinPath(menu, "Tavrin.lnk")));
    // The 64-bit companion goes with them when the build made it.
    std::vector<std::string> companion;
    for (const char* f : {"TavrinHook64.exe", "msgsentry64.dll"})
        if (Exists(JoinPath(JoinPath(BuildDir(), "bin"), f))) companion.push_back(f);
    for (const std::string& f : companion) CHECK(Exists(JoinPath(installed, f)));
    // The installer registers the start with the system itself, quoted: the
    // path has a blank.
    std::string command = "\"" + JoinPath(installed, "Tavrin.exe") + "\"" + std::string(1, '\0');
    CHECK_EQ_STR(command, ReadRunValue().bytes);

    // The installed guard starts and writes the same value.
    Guard g = LaunchGuard(installed);
    CHECK(g.main != NULL);
    if (g.main) ExitGuard(g);
    CHECK_EQ_STR(command, ReadRunValue().bytes);

    CHECK(KeyExists(UninstallKey));
    UninstallSilently();
    CHECK(!ReadRunValue().present);
    CHECK(!Exists(menu));
    // msgsentry.dll stays mapped in the programs the hook reached until they
    // let it go (under Wine: until the session ends); then it is deleted at
    // the next restart, with the folder.
    for (const char* f : InstalledFiles) {
        std::string path = JoinPath(installed, f);
        bool gone = !Exists(path) || (!lstrcmpA(f, "msgsentry.dll") && PendingDeletion(path));
        if (!gone) Note("left behind: %s", f);
        CHECK(gone);
    }
    for (const std::string& f : companion) {
        std::string path = JoinPath(installed, f);
        CHECK(!Exists(path) || PendingDeletion(path));
    }
    CHECK(!Exists(installed) || PendingDeletion(installed));
}

// Installing over an installed copy while a program still has its
// msgsentry.dll mapped: the held copy moves aside and goes at the next
// restart, the new one is in place, and the guard starts from it.
E2E_CASE(installer_upgrade)
{
    std::string setup = SetupPath();
    REQUIRE(!setup.empty());
    InstallSilently(setup);
    std::string installed = InstalledDir(), library = JoinPath(installed, "msgsentry.dll");
    std::string packaged = ReadFileBytes(library);

    // An older msgsentry.dll (here: another library under its name), mapped
    // as an image by this process as the hook maps it into programs.
    REQUIRE(CopyFileA(JoinPath(installed, "impcheck.dll").c_str(), library.c_str(), FALSE));
    HMODULE held = LoadLibraryExA(library.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
    CHECK(held != NULL);
    CHECK(!CopyFileA(JoinPath(installed, "impcheck.dll").c_str(), library.c_str(), FALSE));  // really held

    DWORD code = 1;
    CHECK(RunToEnd(setup, "/S", &code));
    CHECK(code == 0);
    CHECK(ReadFileBytes(library) == packaged);
    std::string aside = library + ".1.old";
    CHECK(Exists(aside) && PendingDeletion(aside));

    Guard g = LaunchGuard(installed);
    CHECK(g.main != NULL);
    if (g.main) ExitGuard(g);

    if (held) FreeLibrary(held);
    UninstallSilently();
    CHECK(!Exists(aside));
}

// While the guard runs, the installer refuses, in Chinese, and leaves the
// installed copy as it was: under /S at once with a failure code, otherwise
// after the user's Cancel.
E2E_CASE(installer_guard_running)
{
    std::string setup = SetupPath();
    REQUIRE(!setup.empty());
    InstallSilently(setup);
    std::string installed = InstalledDir(), uninstaller = JoinPath(installed, "uninstall.exe");
    FILETIME before = WriteTime(uninstaller);
    Guard g = LaunchGuard(installed);
    CHECK(g.main != NULL);

    DWORD code = 0;
    CHECK(RunToEnd(setup, "/S", &code) && code != 0);

    Process p = Start(setup);
    HWND box = NULL;
    REQUIRE(WaitUntil([&] { return (box = FindProcessWindow(p.id, "#32770", NULL)) && IsWindowVisible(box); }, 60000));
    if (box) {
        CHECK_EQ_STR("Tavrin 正在运行，请先退出 Tavrin，再点击“重试”。", MessageBoxText(box));
        AnswerMessageBox(box, IDCANCEL);
    }
    code = 0;
    CHECK(WaitExit(p, 60000, &code) && code != 0);
    if (p.handle) CloseHandle(p.handle);

    FILETIME after = WriteTime(uninstaller);
    CHECK(CompareFileTime(&before, &after) == 0);
    CHECK(g.main && IsRunning(g.process));
    if (g.main) ExitGuard(g);
    UninstallSilently();
}

// ---- The record files of a copy whose folder takes no new file

// The command line another process was started with, from its parameters block.
static std::string CommandLineOf(DWORD pid)
{
    typedef NTSTATUS(NTAPI * QueryFn)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    QueryFn query = (QueryFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    std::string line;
    if (!process || !query) return line;
    PROCESS_BASIC_INFORMATION basic = {};
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, NULL) == 0 &&
        ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, NULL) &&
        ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, NULL)) {
        std::wstring wide(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
        if (ReadProcessMemory(process, parameters.CommandLine.Buffer, &wide[0], parameters.CommandLine.Length, NULL)) {
            char text[2048];
            int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), text, sizeof text, NULL, NULL);
            line.assign(text, n);
        }
    }
    CloseHandle(process);
    return line;
}

// Clicks a button that starts Notepad and gives back the command line of the
// Notepad that came; ends it.
static std::string NotepadStartedBy(HWND window, int id)
{
    std::vector<DWORD> before;
    for (auto& p : ProcessSnapshot())
        if (!lstrcmpiA(p.second.c_str(), "notepad.exe")) before.push_back(p.first);
    Click(window, id);
    DWORD pid = 0;
    WaitUntil([&] {
        for (auto& p : ProcessSnapshot())
            if (!lstrcmpiA(p.second.c_str(), "notepad.exe") &&
                std::find(before.begin(), before.end(), p.first) == before.end())
                pid = p.first;
        return pid != 0;
    }, 20000);
    if (!pid) return "";
    std::string line = CommandLineOf(pid);
    HANDLE notepad = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (notepad) {
        TerminateProcess(notepad, 0);
        CloseHandle(notepad);
    }
    return line;
}

static std::string SaveAndRead(DWORD pid, HWND window, int id)
{
    Click(window, id);
    HWND box = WaitMessageBox(pid, "成功", 20000);
    std::string text = box ? MessageBoxText(box) : "";
    if (box) AnswerMessageBox(box, IDOK);
    WaitUntil([&] { return !IsWindow(box); }, 5000);
    return text;
}

// Run by tests/e2e/locked_folder.sh, which locks the program folder first:
// the history and the module report go to %APPDATA%\Tavrin, and the success
// messages and 查看记录 name that place.
static void RecordsLockedFolder()
{
    std::string dir = JoinPath(JoinPath(BuildDir(), "e2e"), "records_locked_folder");
    std::string place = JoinPath(FolderPath(CSIDL_APPDATA), "Tavrin");
    std::string record = JoinPath(place, "Record.txt"), report = JoinPath(place, "ProcessLog.txt");
    DeleteFileA(record.c_str());
    DeleteFileA(report.c_str());

    Guard g = StartGuard(dir);
    Click(g.main, IDC_COMMANDHISTORY);
    HWND warn = NULL;
    REQUIRE(WaitUntil([&] { return (warn = FindProcessWindow(g.process.id, FRMWARN_CLASS, NULL)) && IsWindowVisible(warn); }, 10000));
    CHECK_EQ_STR("记录已保存到：" + record, SaveAndRead(g.process.id, warn, IDC_WARN_COMMANDSAVE));
    std::string saved = ReadFileBytes(record);
    CHECK(saved.find("Tavrin - 防盗系统启动\"\r\n") != std::string::npos);
    CHECK(!Exists(JoinPath(dir, "Record.txt")));
    CHECK_EQ_STR("notepad " + record, NotepadStartedBy(warn, IDC_WARN_COMMANDVIEW));

    // The module report of any listed process.
    SelectListRow(Control(g, IDC_LISTVIEWMAIN), 0);
    Click(g.main, IDC_COMMANDPROCESS);
    HWND module = NULL;
    REQUIRE(WaitUntil([&] { return (module = FindProcessWindow(g.process.id, FRMMODULE_CLASS, NULL)) && IsWindowVisible(module); }, 10000));
    if (module) {
        CHECK_EQ_STR("记录已经导出到：" + report, SaveAndRead(g.process.id, module, IDC_MODULE_COMMANDSAVE));
        CHECK(!ReadFileBytes(report).empty());
        CHECK(!Exists(JoinPath(dir, "ProcessLog.txt")));
        CHECK_EQ_STR("notepad " + report, NotepadStartedBy(module, IDC_MODULE_COMMANDVIEW));
        // The reference list stays beside the program.
        CHECK_EQ_STR("notepad " + JoinPath(dir, "dll.txt"), NotepadStartedBy(module, IDC_COMMANDDLL));
    }
    ExitGuard(g);
}
static CaseRegistrar lockedFolderRegistrar("records_locked_folder", RecordsLockedFolder);
