// The keystroke shield, with the real guard: keys typed into a password box
// (key presses through the system's own input path, SendInput) reach the
// box whole while keyloggers outside the box's program
// (key_reader.exe) and inside it (key_victim.exe "inside") rebuild none of
// them; the user's keys work in the box as they would without the shield;
// keys typed into a plain box reach everyone again.
#include "e2e.h"
#include "RealInput.h"
#include "ControlIds.h"
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>

static const char* const ShieldedEntryText = "密码输入已受保护";

// Presses and releases a key as the keyboard does (SendInput: the system's
// own input path, through every low-level hook, raw-input sink and key
// state), held for a moment so that a poll every millisecond or so sees it.
static void Press(WORD key, bool down)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.wScan = (WORD)MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
    bool extended = key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN || key == VK_HOME ||
                    key == VK_END || key == VK_DELETE || key == VK_INSERT || key == VK_PRIOR || key == VK_NEXT;
    in.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    SendInput(1, &in, sizeof in);
    Sleep(down ? 80 : 30);
}

static void Stroke(WORD key, WORD with = 0)
{
    if (with) Press(with, true);
    Press(key, true);
    Press(key, false);
    if (with) Press(with, false);
}

// Types `keys` as a user would: characters as they stand (Shift where the
// layout needs it), and named keys in braces: {tab} {shift+tab} {enter}
// {back} {del} {left} {right} {home} {end} {caps} {ctrl+a} {ctrl+v} {alt+x}
// {win+x}, and
// {hold:z}, the key held down long enough to repeat (the keyboard's repeats
// come as further presses of a key that is down), and {tabthen:cd}, Tab and
// the keys after it sent at once.
static void Type(const std::string& keys)
{
    static const struct { const char* name; WORD key, with; } Named[] = {
        {"tab", VK_TAB, 0},       {"shift+tab", VK_TAB, VK_SHIFT}, {"enter", VK_RETURN, 0}, {"back", VK_BACK, 0},
        {"del", VK_DELETE, 0},    {"left", VK_LEFT, 0},           {"right", VK_RIGHT, 0},  {"home", VK_HOME, 0},
        {"end", VK_END, 0},       {"caps", VK_CAPITAL, 0},        {"ctrl+a", 'A', VK_CONTROL}, {"ctrl+v", 'V', VK_CONTROL},
        {"alt+x", 'X', VK_MENU},  {"win+x", 'X', VK_LWIN},
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != '{') {
            SHORT scan = VkKeyScanA(keys[i]);
            REQUIRE(scan != -1);
            Stroke(LOBYTE(scan), (HIBYTE(scan) & 1) ? VK_SHIFT : 0);
            continue;
        }
        size_t close = keys.find('}', i);
        REQUIRE(close != std::string::npos);
        std::string name = keys.substr(i + 1, close - i - 1);
        i = close;
        if (!name.compare(0, 8, "tabthen:")) {
            // Tab and the keys after it in one go, as fast as a user's fingers
            // run ahead of the program that moves the focus.
            std::vector<INPUT> burst;
            std::string after = name.substr(8);
            std::vector<WORD> order(1, (WORD)VK_TAB);
            for (char c : after) order.push_back(LOBYTE(VkKeyScanA(c)));
            for (WORD key : order)
                for (DWORD up : {0ul, (unsigned long)KEYEVENTF_KEYUP}) {
                    INPUT in = {};
                    in.type = INPUT_KEYBOARD;
                    in.ki.wVk = key;
                    in.ki.wScan = (WORD)MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
                    in.ki.dwFlags = up;
                    burst.push_back(in);
                }
            SendInput((UINT)burst.size(), burst.data(), sizeof(INPUT));
            Sleep(100);
            continue;
        }
        if (!name.compare(0, 5, "hold:")) {
            WORD key = LOBYTE(VkKeyScanA(name[5]));
            for (int repeat = 0; repeat < 6; ++repeat) Press(key, true);
            Press(key, false);
            continue;
        }
        bool known = false;
        for (const auto& n : Named)
            if (name == n.name) {
                Stroke(n.key, n.with);
                known = true;
            }
        REQUIRE(known);
    }
}

// Types letters and digits through the X server instead, as a keyboard
// does (xdotool on the test display, XTest), each key held for a moment;
// returns once xdotool has ended. X gives the keys to the window under the
// pointer, which clicking into the box left there.
static void TypeOnDisplay(const std::string& text)
{
    std::string words;
    for (char c : text) {
        std::string key = isupper((unsigned char)c) ? std::string("shift+") + (char)tolower((unsigned char)c) : std::string(1, c);
        words += "keydown " + key + " sleep 0.08 keyup " + key + " sleep 0.04 ";
    }
    static int calls;
    char marker[96];
    snprintf(marker, sizeof marker, "/tmp/tavrin-xdo.%lu.%d", GetCurrentProcessId(), ++calls);
    std::string command = "/bin/sh -c \"xdotool " + words + "; touch " + marker + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    REQUIRE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi));
    // A Unix program gives no process handle to wait on: it leaves a mark when done.
    std::string done = std::string("Z:") + marker;
    std::replace(done.begin(), done.end(), '/', '\\');
    REQUIRE(WaitUntil([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000));
    DeleteFileA(done.c_str());
}

// How many characters of `typed` a reader rebuilt from what it saw: the
// longest run of them, in order, within what it saw (letters and digits,
// case left aside).
static size_t Rebuilt(std::string typed, const std::string& seen)
{
    std::string t;
    for (char c : typed)
        if (isalnum((unsigned char)c)) t += (char)tolower((unsigned char)c);
    std::vector<std::vector<size_t>> m(t.size() + 1, std::vector<size_t>(seen.size() + 1, 0));
    for (size_t i = 1; i <= t.size(); ++i)
        for (size_t j = 1; j <= seen.size(); ++j)
            m[i][j] = t[i - 1] == seen[j - 1] ? m[i - 1][j - 1] + 1 : std::max(m[i - 1][j], m[i][j - 1]);
    return m[t.size()][seen.size()];
}

static std::string FileText(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

static int ShieldedEntries(const Guard& g)
{
    int n = 0;
    for (const std::string& entry : History(g)) n += entry.find(ShieldedEntryText) != std::string::npos;
    return n;
}

// The box's program: its window, and what it reports (victim.txt) as name=value.
struct Victim {
    Process process;
    HWND main = NULL;
    std::string dir;

    Victim(const std::string& dir, const char* args, bool x64 = false) : dir(dir)
    {
        process = StartFixtureOf(x64, "key_victim.exe", dir, "key_victim.exe", args);
        REQUIRE(WaitUntil([&] { return (main = FindProcessWindow(process.id, KEY_VICTIM_CLASS, NULL)) != NULL; }, 60000));
        WaitForInputIdle(process.handle, 30000);
    }
    ~Victim() { Kill(process); }
    HWND Control(int id) { return GetDlgItem(main, id); }
    std::string Report(const char* name)
    {
        DeleteFileA(JoinPath(dir, "victim.txt").c_str());
        DWORD_PTR done = 0;
        REQUIRE(SendMessageTimeoutA(main, VictimReport, 0, 0, SMTO_NORMAL, 10000, &done) && done == 1);
        std::string key = std::string(name) + "=";
        for (std::string line : FileLines(JoinPath(dir, "victim.txt"))) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
        }
        return "?";
    }
};

// Clicks into the box until it has the keyboard focus (a click that only
// brings its window back to the front may leave the focus on the window).
static void ClickInto(Victim& v, int id)
{
    HWND box = v.Control(id);
    auto focused = [&] {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(0, &info) && info.hwndFocus == box;
    };
    for (int tries = 0; tries < 3 && !focused(); ++tries) {
        RealClickAt(box);
        WaitUntil(focused, 3000);
    }
    REQUIRE(focused());
}

// Clicks into the box and waits until the guard has shielded it (a new entry in its history).
static void EnterBox(const Guard& g, Victim& v, int id)
{
    int before = ShieldedEntries(g);
    ClickInto(v, id);
    if (id == VictimBoxId) REQUIRE(WaitUntil([&] { return ShieldedEntries(g) > before; }, 15000));
    else Sleep(500);
}

struct Reader {
    const char* way;
    Process process;
};

// Every kind of reader, and what each rebuilds of a password typed into the
// box (all: what the shield cannot take from it under Wine) and of text
// typed into a plain box.
struct ReaderRow {
    const char* way;     // key_reader.exe's way, or the victim's reader inside ("inside:<name>")
    bool seesPassword;   // rebuilds the whole password all the same
};
static const ReaderRow ReaderRows[] = {
    {"ll", false},                   // a low-level keyboard hook in another program
    {"async", false},                // a GetAsyncKeyState poll in another program
    {"inside:keystate", false},      // GetKeyState / GetKeyboardState on the box's thread
    {"inside:keyboard", false},      // a WH_KEYBOARD hook in the box's program
    {"inside:getmessage", false},    // a WH_GETMESSAGE hook in the box's program
    {"raw", true},                   // a raw-input sink: Wine hands raw input out before any hook runs
};

static std::string SeenBy(const ReaderRow& row, Victim& v)
{
    if (!strncmp(row.way, "inside:", 7)) return v.Report(row.way + 7);
    return FileText(JoinPath(v.dir, std::string(row.way) + ".keys"));
}

static void ReadersTable(const char* caseName, bool x64, void (*type)(const std::string&) = Type)
{
    if (x64)
        for (const std::string& needed : {JoinPath(JoinPath(BuildDir(), "bin"), "msgsentry64.dll"), FixtureOf(true, "key_victim.exe")})
            if (GetFileAttributesA(needed.c_str()) == INVALID_FILE_ATTRIBUTES) return SkipCase(("not built: " + needed).c_str());
    std::string dir = FreshProgramDir(caseName);
    // The readers set their hooks and sinks before the guard runs: one that
    // a watched program sets is announced and its setter ended (the hook
    // setter cases), so the shield is what stands against those that were
    // there first.
    std::vector<Process> readers(sizeof ReaderRows / sizeof ReaderRows[0]);
    for (size_t i = 0; i < readers.size(); ++i) {
        const ReaderRow& row = ReaderRows[i];
        if (!strncmp(row.way, "inside:", 7)) continue;
        readers[i] = StartFixtureAs("key_reader.exe", dir, "key_reader.exe", row.way);
        std::string ready = JoinPath(dir, std::string(row.way) + ".ready");
        REQUIRE(WaitUntil([&] { return GetFileAttributesA(ready.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000));
    }
    Guard g = StartGuard(dir, StillList);
    if (x64) REQUIRE(IsRunning(CompanionOf(g)));
    Victim v(dir, "inside", x64);
    const std::string password = "zK3pw9mx";
    EnterBox(g, v, VictimBoxId);
    // The guard shows the entry shielded, and its history names the program and never the keys.
    CHECK(WaitUntil([&] { return WindowText(Control(g, IDC_LABELSHIELD)) == "密码输入保护中：key_victim.exe"; }, 5000));
    type(password);
    CHECK(WaitUntil([&] { return v.Report("box") == password; }, 10000));
    CHECK_EQ_STR(password, v.Report("box"));
    for (const std::string& entry : History(g)) CHECK(entry.find(password) == std::string::npos);
    CHECK(ShieldedEntries(g) == 1);
    for (const std::string& entry : History(g))
        if (entry.find(ShieldedEntryText) != std::string::npos) CHECK(entry.find("key_victim.exe (key victim 的密码框 201)") != std::string::npos);
    std::vector<size_t> seenBefore;
    for (const ReaderRow& row : ReaderRows) {
        std::string seen = SeenBy(row, v);
        size_t rebuilt = Rebuilt(password, seen);
        Note("%s rebuilt %u of %u characters of the password", row.way, (unsigned)rebuilt, (unsigned)password.size());
        CHECK(rebuilt == (row.seesPassword ? password.size() : 0));
        seenBefore.push_back(seen.size());
    }
    // The focus in a plain box: the shield has ended, and every reader sees the keys again.
    const std::string plain = "plain7keys";
    EnterBox(g, v, VictimPlainId);
    CHECK(WaitUntil([&] { return WindowText(Control(g, IDC_LABELSHIELD)).empty(); }, 5000));
    type(plain);
    CHECK(WaitUntil([&] { return v.Report("plain") == plain; }, 10000));
    CHECK_EQ_STR(plain, v.Report("plain"));
    for (size_t i = 0; i < sizeof ReaderRows / sizeof ReaderRows[0]; ++i) {
        std::string seen = SeenBy(ReaderRows[i], v);
        size_t rebuilt = Rebuilt(plain, seen.substr(std::min(seenBefore[i], seen.size())));
        Note("%s rebuilt %u of %u characters typed into the plain box", ReaderRows[i].way, (unsigned)rebuilt, (unsigned)plain.size());
        CHECK(rebuilt == plain.size());
    }
    for (Process& r : readers)
        if (r.handle) Kill(r);
}

E2E_CASE(shield_readers_rebuild_nothing) { ReadersTable("shield_readers_rebuild_nothing", false); }
// The keys from the X server, as a keyboard's come.
E2E_CASE(shield_readers_display_keys) { ReadersTable("shield_readers_display_keys", false, TypeOnDisplay); }
// The box in a 64-bit program (msgsentry64, brought by the companion), the readers 32-bit.
E2E_CASE(mixed_shield_readers_x64_box) { ReadersTable("mixed_shield_readers_x64_box", true); }

// The user's keys in the box (Type's words), then what the box and the
// plain box hold, how often the default button was pressed, and which of
// the keys a low-level hook in another program saw (only those typed
// outside the box).
struct UserKeysRow {
    const char* name;
    const char* clipboard;   // put on the clipboard first (NULL: nothing)
    const char* keys;
    const char* box;
    const char* plain;
    int pressed;
    const char* readerSaw;
};
static const UserKeysRow UserKeysRows[] = {
    {"shift", NULL, "aB3$xQ", "aB3$xQ", "", 0, ""},
    {"caps lock", NULL, "{caps}ab{caps}c", "ABc", "", 0, ""},
    {"backspace", NULL, "abcd{back}{back}x", "abx", "", 0, ""},
    {"delete, arrows, home, end", NULL, "abcd{left}{left}{del}{home}x{end}y", "xabdy", "", 0, ""},
    {"ctrl+a as without the shield (Wine's edit selects nothing)", NULL, "ab{ctrl+a}c", "abc", "", 0, ""},
    {"ctrl+v pastes", "pasted1", "{ctrl+v}", "pasted1", "", 0, ""},
    {"auto-repeat", NULL, "{hold:z}", "zzzzzz", "", 0, ""},
    {"tab leaves the box", NULL, "ab{tab}cd", "ab", "cd", 0, "cd"},
    {"shift+tab comes back", NULL, "{tab}p{shift+tab}q", "q", "p", 0, "p"},
    {"keys typed at once after tab go where tab went", NULL, "ab{tabthen:cd}", "ab", "cd", 0, "cd"},
    {"enter presses the default button", NULL, "ab{enter}", "ab", "", 1, ""},
    // Under Wine the Windows key's combination types its letter, as it would without the shield.
    {"alt and windows key combinations pass", NULL, "ab{alt+x}{win+x}c", "abxc", "", 0, "xx"},
};

static void PutOnClipboard(const char* text)
{
    REQUIRE(OpenClipboard(NULL));
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, strlen(text) + 1);
    strcpy((char*)GlobalLock(h), text);
    GlobalUnlock(h);
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
}

E2E_CASE(shield_user_keys)
{
    std::string dir = FreshProgramDir("shield_user_keys");
    Guard g = StartGuard(dir, StillList);
    Process reader = StartFixtureAs("key_reader.exe", dir, "key_reader.exe", "ll");
    std::string ready = JoinPath(dir, "ll.ready"), keys = JoinPath(dir, "ll.keys");
    REQUIRE(WaitUntil([&] { return GetFileAttributesA(ready.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000));
    for (const UserKeysRow& row : UserKeysRows) {
        Note("row: %s", row.name);
        Victim v(dir, "");
        if (row.clipboard) PutOnClipboard(row.clipboard);
        EnterBox(g, v, VictimBoxId);
        size_t seenBefore = FileText(keys).size();
        Type(row.keys);
        WaitUntil([&] { return v.Report("box") == row.box && v.Report("plain") == row.plain; }, 5000);
        CHECK_EQ_STR(row.box, v.Report("box"));
        CHECK_EQ_STR(row.plain, v.Report("plain"));
        CHECK_EQ_STR(std::to_string(row.pressed), v.Report("pressed"));
        CHECK_EQ_STR(row.readerSaw, FileText(keys).substr(seenBefore));
    }
    Kill(reader);
}

// A program that sends the box the shield's own messages, of its own
// making, while the entry is shielded: the box takes none of them.
E2E_CASE(shield_forged_keys)
{
    std::string dir = FreshProgramDir("shield_forged_keys");
    Guard g = StartGuard(dir, StillList);
    Victim v(dir, "");
    EnterBox(g, v, VictimBoxId);
    Type("ab");
    Process forger = StartFixtureAs("key_reader.exe", dir, "key_reader.exe", "forge");
    std::string done = JoinPath(dir, "forge.done");
    REQUIRE(WaitUntil([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 120000));
    Type("cd");
    CHECK(WaitUntil([&] { return v.Report("box") == "abcd"; }, 10000));
    CHECK_EQ_STR("abcd", v.Report("box"));
    Kill(forger);
    // The box's program ended: the entry ends with it.
    Kill(v.process);
    CHECK(WaitUntil([&] { return WindowText(Control(g, IDC_LABELSHIELD)).empty(); }, 2000));
}

// Protection switched off (停止) during an entry: the entry ends, and the
// keys typed into the box reach everyone as they did before Tavrin.
E2E_CASE(shield_ends_with_protection)
{
    std::string dir = FreshProgramDir("shield_ends_with_protection");
    Guard g = StartGuard(dir, StillList);
    Process reader = StartFixtureAs("key_reader.exe", dir, "key_reader.exe", "ll");
    std::string ready = JoinPath(dir, "ll.ready");
    REQUIRE(WaitUntil([&] { return GetFileAttributesA(ready.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000));
    Victim v(dir, "");
    EnterBox(g, v, VictimBoxId);
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitUntil([&] { return WindowText(Control(g, IDC_LABELSHIELD)).empty(); }, 5000));
    ClickInto(v, VictimBoxId);
    Type("open4");
    CHECK(WaitUntil([&] { return v.Report("box") == "open4"; }, 10000));
    CHECK_EQ_STR("open4", v.Report("box"));
    CHECK_EQ_STR("open4", FileText(JoinPath(dir, "ll.keys")));
    Kill(reader);
}

// Programs that read the key state while a password is typed into the box
// (their msgsentry counts their calls): a keylogger's GetAsyncKeyState
// poll started after the guard is named once in the entry and left
// running, auto-kill on or off (games poll the keys too, and the shield
// keeps the entry's keys from it); an ordinary windowed program that reads the
// modifiers in its message handling and a few keys each frame, and the
// box's own program polling its own thread's key state, are never named.
// Outside a shielded entry the poll is nobody's business.
static const char* const PollFoundText = " 发现轮询键盘状态的盗号程序: ";

static int Mentions(const Guard& g, const std::string& text)
{
    int n = 0;
    for (const std::string& entry : History(g)) n += entry.find(text) != std::string::npos;
    return n;
}

static void Pollers(const char* caseName, int settings)
{
    std::string dir = FreshProgramDir(caseName);
    Guard g = StartGuard(dir, StillList | settings);
    Victim v(dir, "inside");
    Process poller = StartFixtureAs("key_reader.exe", dir, "key_poller.exe", "poll");
    Process ordinary = StartFixtureAs("key_reader.exe", dir, "key_ordinary.exe", "ordinary");
    for (const char* ready : {"poll.ready", "ordinary.ready"})
        REQUIRE(WaitUntil([&] { return GetFileAttributesA(JoinPath(dir, ready).c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000));
    EnterBox(g, v, VictimPlainId);
    Type("plain1");
    Sleep(1500);
    CHECK(Mentions(g, PollFoundText) == 0);
    CHECK(IsRunning(poller));

    EnterBox(g, v, VictimBoxId);
    Type("zK3pw9mx");
    const std::string named = std::string(PollFoundText) + "key_poller.exe (每秒 ";
    CHECK(WaitUntil([&] { return Mentions(g, named) == 1; }, 10000));
    Sleep(1000);
    CHECK(IsRunning(poller));
    CHECK(Mentions(g, std::string(" 结束盗号程序成功: ") + "key_poller.exe") == 0);
    // Once in the entry, however long the poll goes on; the box has its keys.
    Type("more5");
    CHECK(WaitUntil([&] { return v.Report("box") == "zK3pw9mxmore5"; }, 10000));
    CHECK_EQ_STR("zK3pw9mxmore5", v.Report("box"));
    CHECK(ShieldedEntries(g) == 1);
    CHECK(Mentions(g, named) == 1);
    CHECK(Mentions(g, PollFoundText) == 1);
    CHECK(IsRunning(ordinary));
    CHECK(IsRunning(v.process));
    Note("the ordinary program read the key state %d times a second", atoi(FileText(JoinPath(dir, "ordinary.rate")).c_str()));
    for (const std::string& entry : History(g))
        if (entry.find(PollFoundText) != std::string::npos) Note("%s", entry.c_str());
    Kill(poller);
    Kill(ordinary);
}

E2E_CASE(shield_pollers_named) { Pollers("shield_pollers_named", GuardDefaults); }
E2E_CASE(shield_pollers_named_auto_kill_off) { Pollers("shield_pollers_named_auto_kill_off", AutoKillOff); }
