// msgsentry end to end: a stand-in for the guard (hook_receiver.exe copied
// as Tavrin.exe beside msgsentry.dll, serving the guard's pipe and
// recording requests and reports), a victim with password boxes, stealers
// that read them, and an attacker that tries to take the reports or blind
// msgsentry. The cases named mixed_* run in the 64-bit prefix with 64-bit
// programs from the x64 build: there a second receiver (64-bit, no pipe)
// sets msgsentry64.dll's hook, as the guard's companion does, since Wine
// calls a global hook only in processes of its library's kind; the 64-bit
// readers find the 32-bit stand-in as their guard beside msgsentry64.dll.
#include "e2e.h"
#include "steal_cases.h"
#include <algorithm>
#include <functional>
#include <stdio.h>

static HWND WaitWindow(const char* cls, const char* title)
{
    HWND w = NULL;
    WaitUntil([&] { return (w = FindWindowA(cls, title)) != NULL; });
    return w;
}

// Victim64: a 64-bit victim; Hook64: a 64-bit receiver sets msgsentry64.dll's
// hook too; NotGuard: the stand-in runs under another name than Tavrin.exe.
enum Kinds { Victim64 = 1, Hook64 = 2, NotGuard = 4 };

static std::vector<std::string> Starting(const std::vector<std::string>& lines, const char* start)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (!l.compare(0, strlen(start), start)) out.push_back(l);
    return out;
}

// Receiver and victim for a case; the receiver's arguments choose its part.
// `early` runs before the receiver starts, `started` right after.
struct Scene {
    std::string dir;
    Process receiver, receiver64, victim;
    Scene(const char* name, const char* receiverArgs, int kinds = 0, std::function<void(Scene&)> early = nullptr,
          std::function<void(Scene&)> started = nullptr)
    {
        dir = FreshProgramDir(name);
        if (early) early(*this);
        receiver = StartFixtureAs("hook_receiver.exe", dir, kinds & NotGuard ? "hook_receiver.exe" : "Tavrin.exe", receiverArgs);
        if (started) started(*this);
        REQUIRE(WaitUntil([&] { return FindProcessWindow(receiver.id, RECEIVER_CLASS, NULL) != NULL; }, 60000));
        // Under Wine the 32-bit hook must come first in the chain: a 32-bit
        // process stops at a hook whose library it cannot load, and Wine
        // calls the hooks in the order they were set (the guard, too, sets
        // its own before it starts the 64-bit companion).
        WaitForInputIdle(receiver.handle, 30000);
        if (kinds & Hook64) {
            REQUIRE(WaitUntil([&] { return ReceiverHookSet(receiver); }, 30000));
            receiver64 = StartFixtureOf(true, "hook_receiver.exe", dir, COMPANION_FILE_NAME, "hook nopipe");
            REQUIRE(WaitUntil([&] { return FindProcessWindow(receiver64.id, RECEIVER_CLASS, NULL) != NULL; }, 60000));
            WaitForInputIdle(receiver64.handle, 30000);
            REQUIRE(WaitUntil([&] { return ReceiverHookSet(receiver64); }, 30000));
        }
        victim = StartFixtureOf(kinds & Victim64, "hook_victim.exe", dir, "hook_victim.exe", "hung");
        REQUIRE(WaitWindow(VICTIM_CLASS, NULL) != NULL);
        REQUIRE(WaitWindow(VICTIM_HUNG_CLASS, NULL) != NULL);
    }
    ~Scene()
    {
        Kill(victim);
        Kill(receiver64);
        Kill(receiver);
    }
    HWND Window() { return FindProcessWindow(receiver.id, RECEIVER_CLASS, NULL); }
    // The WM_COPYDATA reports and the pipe's requests that the stand-in got.
    std::vector<std::string> Reports() { return Starting(FileLines(JoinPath(dir, "reports.txt")), "dw="); }
    // The readers' requests, and every request (the victim's box tells the
    // guard of each read it refuses too).
    std::vector<std::string> Requests() { return Starting(FileLines(JoinPath(dir, "reports.txt")), "req kind=1 "); }
    std::vector<std::string> AllRequests() { return Starting(FileLines(JoinPath(dir, "reports.txt")), "req "); }
    // Runs a stealer under the given name; its result lines and its id.
    std::vector<std::string> Steal(const char* exe, const char* args, DWORD* id = NULL, bool x64 = false)
    {
        DeleteFileA(JoinPath(dir, "stealer.txt").c_str());
        Process p = StartFixtureOf(x64, "hook_stealer.exe", dir, exe, args);
        if (id) *id = p.id;
        DWORD code = 99;
        CHECK(WaitExit(p, 30000, &code));
        CHECK(code == 0);
        return FileLines(JoinPath(dir, "stealer.txt"));
    }
    // One read of the password box that the stand-in hears of: one request
    // and one report naming the stealer, and the stealer's answer.
    void StealReported(const char* exe, const char* args = "pw get")
    {
        size_t reports = Reports().size(), requests = Requests().size();
        DWORD id = 0;
        std::vector<std::string> got = Steal(exe, args, &id);
        CHECK(got.size() == 1);
        CHECK(Reports().size() == reports + 1 && Requests().size() == requests + 1);
        if (Requests().size() == requests + 1)
            CHECK_EQ_STR("req kind=1 from=" + std::to_string(id) + " box=" + std::to_string(victim.id) + " msg=13 missed=0",
                         Requests().back());
    }
};

// The system's answers, as the stealer writes them: the text, or the UTF-16
// units of a Unicode read; the timeout entries add *lpdwResult and the last
// error (set to 0xBEEF = 48879 before the call, 1460 = ERROR_TIMEOUT; a
// call to a window of the caller's own thread clears it).
#define PW "secret-pw"
#define PW_W "0073 0065 0063 0072 0065 0074 002d 0070 0077"
#define PLAIN_W "0070 006c 0061 0069 006e 002d 0074 0065 0078 0074"
#define OWN_W "006f 0077 006e 002d 0073 0065 0063 0072 0065 0074"
// A password box refuses every read of another process while protection is
// on: 0 and an empty text (the timeout entries: success, *lpdwResult 0).
// The reader is announced to the stand-in first (one request and one
// report), and the box tells it of the refusal (one request of the victim).
// An ANSI WM_GETTEXTLENGTH from another process gets 0 too: Wine's user32
// in the reader's process works out the ANSI length by reading the text
// with a wide WM_GETTEXT, which the box refuses like any other read.
// "text=?": a refused EM_GETLINE leaves what Wine's transfer gives back:
// the reader's size word, or for a wide read of an ANSI box Wine's own
// transfer buffer of the box's process, which no code of the box's writes
// when the answer is 0 (Wine converts the line only when there is one);
// either must hold no byte of the password.
const StealCase StealCases[] = {
    // Every read path on the password box: one request and one report each.
    {"pwthief.exe", "pw get", 1, "ret=0 text=", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw get smw", 1, "ret=0 text=", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw get smta", 1, "ret=1 res=0 err=48879 text=", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw get smtw", 1, "ret=1 res=0 err=48879 text=", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw get sdia", 1, "ret=0 text=", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw get sdiw", 1, "ret=0 text=", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw line", 1, "ret=0 text=?", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw line smw", 1, "ret=0 text=?", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw line smtw", 1, "ret=1 res=0 err=48879 text=?", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "pw line sdia", 1, "ret=0 text=?", 1, Stealer32 | Stealer64},
    // win32u's NtUserMessageCall called directly.
    {"pwthief.exe", "pw get nmca", 1, "ret=0 text=", 1, 0},
    {"pwthief.exe", "pw line nmcw", 1, "ret=0 text=?", 1, 0},
    // Unicode text, read both ways (the ANSI read gets its CP936 bytes).
    {"pwthief.exe", "wide get smw", 1, "ret=0 text=", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "wide get sdiw", 1, "ret=0 text=", 1, 0},
    {"pwthief.exe", "wide line smtw", 1, "ret=1 res=0 err=48879 text=?", 1, 0},
    {"pwthief.exe", "wide get", 1, "ret=0 text=", 1, 0},
    // The text selected and copied: nothing reaches the clipboard.
    {"pwthief.exe", "pw copy", 1, "ret=0 text=", 1, Stealer32 | Stealer64},
    // A box whose thread never answers: the timeout entries give 0 and
    // ERROR_TIMEOUT as the system does, the buffer untouched; the attempt is
    // reported.
    {"pwthief.exe", "hung get smta", 1, "ret=0 res=0 err=1460 text=", 1, 0},
    {"pwthief.exe", "hung line smtw", 1, "ret=0 res=0 err=1460 text=007f", 1, 0},   // the size word stays
    // The plain box and the reader's own box: no report on any path.
    {"pwthief.exe", "plain get", 0, "ret=10 text=plain-text", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "plain get smw", 0, "ret=10 text=" PLAIN_W, 1, 0},
    {"pwthief.exe", "plain get smta", 0, "ret=1 res=10 err=48879 text=plain-text", 1, 0},
    {"pwthief.exe", "plain get smtw", 0, "ret=1 res=10 err=48879 text=" PLAIN_W, 1, Stealer32 | Stealer64},
    {"pwthief.exe", "plain get sdia", 0, "ret=10 text=plain-text", 1, 0},
    {"pwthief.exe", "plain line sdiw", 0, "ret=10 text=" PLAIN_W, 1, Stealer32 | Stealer64},
    {"pwthief.exe", "plain get nmcw", 0, "ret=10 text=" PLAIN_W, 1, 0},
    {"pwthief.exe", "own get", 0, "ret=10 text=own-secret", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "own get smw", 0, "ret=10 text=" OWN_W, 1, 0},
    {"pwthief.exe", "own get smta", 0, "ret=1 res=10 err=0 text=own-secret", 1, Stealer32 | Stealer64},
    {"pwthief.exe", "own line smtw", 0, "ret=1 res=10 err=0 text=" OWN_W, 1, Stealer32 | Stealer64},
    {"pwthief.exe", "own get sdia", 0, "ret=10 text=own-secret", 1, 0},
    {"pwthief.exe", "own get sdiw", 0, "ret=10 text=" OWN_W, 1, 0},
    // Wine's NtUserMessageCall hands a send to the caller's own thread back
    // to user32 to dispatch (its parameters go into the block), so a direct
    // call to an own window gets 0 and no text: no request either.
    {"pwthief.exe", "own get nmca", 0, "ret=0 text=", 1, 0},
    // Other classes, other messages, several reads, other ways of calling.
    {"oddthief.exe", "odd get", 1, "ret=0 text=", 1, 0},
    {"oddthief.exe", "odd get smtw", 1, "ret=1 res=0 err=48879 text=", 1, 0},
    // Standard controls whose bit 0x20 is no password flag (BS_LEFTTEXT,
    // LBS_OWNERDRAWVARIABLE): a reader of their captions is no stealer.
    {"reader.exe", "check get", 0, "ret=10 text=left-check", 1, 0},
    {"reader.exe", "check get smtw", 0, "ret=1 res=10 err=48879 text=006c 0065 0066 0074 002d 0063 0068 0065 0063 006b", 1, 0},
    {"reader.exe", "list get sdia", 0, "ret=10 text=owner-list", 1, 0},
    {"pwthief.exe", "pw len", 0, "ret=0 text=", 1, 0},   // Wine reads the text for an ANSI length
    {"pwthief.exe", "pw len smtw", 0, "ret=1 res=9 err=48879 text=", 1, 0},
    {"pwthief.exe", "pw set", 0, "ret=1 text=", 1, 0},
    {"pwthief.exe", "pw set sdiw", 0, "ret=1 text=", 1, 0},
    {"twice.exe", "pw get 2", 2, "ret=0 text=", 2, 0},
    {"twice.exe", "pw get smtw 2", 2, "ret=1 res=0 err=48879 text=", 2, 0},
    {"byproc.exe", "pw get getproc", 1, "ret=0 text=", 1, 0},
    {"byproc.exe", "pw get sdiw getproc", 1, "ret=0 text=", 1, 0},
    {"byproc.exe", "pw get smta getproc", 1, "ret=1 res=0 err=48879 text=", 1, 0},
    {"bythread.exe", "pw get thread", 1, "ret=0 text=", 1, 0},
    {"bythread.exe", "pw line smw thread", 1, "ret=0 text=?", 1, 0},
    {"盗号测试.exe", "pw get", 1, "ret=0 text=", 1, 0},
};
const size_t StealCaseCount = sizeof StealCases / sizeof StealCases[0];

static void StealAll(Scene& s, bool stealer64)
{
    for (size_t i = 0; i < StealCaseCount; ++i) {
        const StealCase& c = StealCases[i];
        size_t before = s.Reports().size(), asked = s.AllRequests().size();
        DWORD id = 0;
        std::vector<std::string> got = s.Steal(c.exe, c.args, &id, stealer64);
        Note("%s %s", c.exe, c.args);
        CHECK(got.size() == (size_t)c.calls);
        for (const std::string& line : got) {
            std::string expected = c.result;
            if (EndsWith(expected, "text=?")) {
                expected.pop_back();
                for (const char* secret : {"secret", "0073 0065 0063 0072", "0070 0077", "\xc3\xdc", "5bc6 94a5"})
                    CHECK(line.find(secret) == std::string::npos);
                CHECK_EQ_STR(expected, line.substr(0, std::min(line.size(), expected.size())));
            } else {
                CHECK_EQ_STR(expected, line);
            }
        }
        std::vector<std::string> reports = s.Reports(), requests = s.AllRequests();
        CHECK(reports.size() == before + c.reports);
        std::string expected = "dw=" + std::to_string(id) + " wp=0 cb=" + std::to_string(strlen(c.exe)) + " name=" + c.exe;
        for (size_t i = before; i < reports.size(); ++i) CHECK_EQ_STR(expected, reports[i]);
        // The reader's requests, and the refusals of the victim's box (whose
        // hung thread never sees a read).
        std::string msg = " msg=" + std::to_string(strstr(c.args, "line") ? EM_GETLINE : strstr(c.args, "copy") ? WM_COPY : WM_GETTEXT);
        std::string request = "req kind=1 from=" + std::to_string(id) + " box=" + std::to_string(s.victim.id) + msg + " missed=0";
        std::string refusal = "req kind=2 from=" + std::to_string(s.victim.id) + " box=" + std::to_string(s.victim.id) + msg;
        int reads = 0, refusals = 0;
        for (size_t i = asked; i < requests.size(); ++i) {
            if (requests[i].compare(0, refusal.size(), refusal) == 0) ++refusals;
            else CHECK_EQ_STR(request, requests[i]), ++reads;
        }
        CHECK(reads == c.reports);
        CHECK(refusals == (strstr(c.args, "hung") ? 0 : c.reports) || !strcmp(c.args, "pw len"));
    }
}

E2E_CASE(hook_reports)
{
    Scene s("hook_reports", "hook");
    StealAll(s, false);
}

E2E_CASE(mixed_hook_reports_64_on_64)
{
    Scene s("mixed_hook_reports_64_on_64", "hook", Victim64 | Hook64);
    StealAll(s, true);
}

E2E_CASE(mixed_hook_reports_64_on_32)
{
    Scene s("mixed_hook_reports_64_on_32", "hook", Hook64);
    StealAll(s, true);
}

// No process runs the Tavrin.exe beside msgsentry (the hook's setter has
// another name, and a window with the guard's caption is no guard): no
// request, no report, and the read passes, since the victim has never heard
// a verified guard say protection is on (guard_end_cases.cpp: once it has,
// no guard means the box refuses).
E2E_CASE(hook_no_guard)
{
    Scene s("hook_no_guard", "hook", NotGuard);
    std::vector<std::string> got = s.Steal("pwthief.exe", "pw get 2");
    CHECK(got.size() == 2);
    for (const std::string& line : got) CHECK_EQ_STR("ret=9 text=secret-pw", line);
    CHECK(s.Reports().empty() && s.Requests().empty());
}

// Windows captioned as the guard's, made before and after it, and the
// guard's own window renamed: every read reaches the guard and nothing
// reaches a decoy. A reply that names another process's window (a stale
// handle) gets the request through and no report sent there.
E2E_CASE(hook_decoy_windows)
{
    Process early, late;
    Scene s("hook_decoy_windows", "hook", 0, [&](Scene& s) { early = StartFixtureAs("hook_attacker.exe", s.dir, "early.exe", "decoy"); });
    late = StartFixtureAs("hook_attacker.exe", s.dir, "late.exe", "decoy");
    REQUIRE(WaitUntil([&] { return FindProcessWindow(early.id, DECOY_CLASS, NULL) && FindProcessWindow(late.id, DECOY_CLASS, NULL); }));
    s.StealReported("pwthief.exe");
    Process rename = StartFixtureAs("hook_attacker.exe", s.dir, "rename.exe", "rename guard=" + std::to_string(s.receiver.id));
    CHECK(WaitExit(rename, 30000));
    CHECK_EQ_STR("renamed", WindowText(s.Window()));
    s.StealReported("pwthief.exe");
    SendMessageA(s.Window(), ReceiverReplyWindow, (WPARAM)FindProcessWindow(late.id, DECOY_CLASS, NULL), 0);
    size_t reports = s.Reports().size(), requests = s.Requests().size();
    CHECK(s.Steal("pwthief.exe", "pw get").size() == 1);
    CHECK(s.Reports().size() == reports && s.Requests().size() == requests + 1);
    CHECK(FileLines(JoinPath(s.dir, "decoy.txt")).empty());
    Kill(early);
    Kill(late);
}

// An attacker that knows the guard's id and creation time cannot take its
// pipe's name first: the name's key is known only once the guard serves it.
// One that then adds instances of its own to the name gets none (the guard
// made them all), and a Tavrin.exe in another folder is no guard: the read
// is reported to the guard alone.
E2E_CASE(hook_squatted_pipes)
{
    Process early, fake;
    std::string first, other;
    HANDLE pipeNow = CreateEventA(NULL, TRUE, FALSE, "HookReceiverPipe");
    Scene s("hook_squatted_pipes", "hook late", 0,
            [&](Scene& s) {
                first = JoinPath(s.dir, "first");
                CreateDirectoryA(first.c_str(), NULL);
                early = StartFixtureAs("hook_attacker.exe", first, "Tavrin.exe", "decoy");
                REQUIRE(WaitUntil([&] { return FindProcessWindow(early.id, DECOY_CLASS, NULL) != NULL; }, 30000));
            },
            [&](Scene& s) {
                other = JoinPath(s.dir, "other");
                CreateDirectoryA(other.c_str(), NULL);
                fake = StartFixtureAs("hook_attacker.exe", other, "Tavrin.exe", "decoy squat 3 guard=" + std::to_string(s.receiver.id));
            });
    SetEvent(pipeNow);
    CHECK(WaitUntil([&] { return !FileLines(JoinPath(s.dir, "pipe.txt")).empty(); }, 30000));
    CHECK(FileLines(JoinPath(s.dir, "pipe.txt")) == std::vector<std::string>{"pipe"});
    CHECK(WaitUntil([&] { return !FileLines(JoinPath(other, "squat.txt")).empty(); }, 30000));
    CHECK(FileLines(JoinPath(other, "squat.txt")) == std::vector<std::string>{"squatted 0"});
    s.StealReported("pwthief.exe");
    CHECK(FileLines(JoinPath(other, "decoy.txt")).empty());
    CHECK(FileLines(JoinPath(first, "decoy.txt")).empty());
    Kill(fake);
    Kill(early);
    CloseHandle(pipeNow);
}

// The guard runs but serves no pipe yet (its key is not published). A
// box's refusal, which waits only BoxReachMs for the guard, is not
// delivered and is counted: the box's next request says so. A reader's
// request waits for the key (within ReaderWaitMs) and goes through once it
// comes, with the report.
E2E_CASE(hook_missed_requests)
{
    HANDLE pipeNow = CreateEventA(NULL, TRUE, FALSE, "HookReceiverPipe");
    Scene s("hook_missed_requests", "hook late");
    // A reader with no window (no msgsentry): the box refuses it all the same.
    auto windowless = [&] {
        DeleteFileA(JoinPath(s.dir, "reader.txt").c_str());
        Process p = StartFixtureAs("console_reader.exe", s.dir, "reader.exe", "1");
        DWORD code = 99;
        CHECK(WaitExit(p, 30000, &code) && code == 0);
        CHECK(FileLines(JoinPath(s.dir, "reader.txt")) == std::vector<std::string>{"ret=0 text="});
    };
    windowless();
    CHECK(s.AllRequests().empty());
    Process p = StartFixtureAs("hook_stealer.exe", s.dir, "pwthief.exe", "pw get 1");
    Sleep(1000);   // its request waits for the key meanwhile
    CHECK(IsRunning(p) && s.Reports().empty());
    SetEvent(pipeNow);
    CHECK(WaitUntil([&] { return !FileLines(JoinPath(s.dir, "pipe.txt")).empty(); }, 30000));
    DWORD code = 99;
    CHECK(WaitExit(p, 30000, &code) && code == 0);
    CHECK(s.Reports().size() == 1);
    std::string box = " box=" + std::to_string(s.victim.id) + " msg=13";
    std::vector<std::string> all = s.AllRequests();
    REQUIRE(all.size() == 2);
    CHECK_EQ_STR("req kind=1 from=" + std::to_string(p.id) + box + " missed=0", all[0]);
    CHECK_EQ_STR("req kind=2 from=" + std::to_string(s.victim.id) + box + " missed=1", all[1]);
    windowless();
    all = s.AllRequests();
    CHECK(all.size() == 3 && all.back() == "req kind=2 from=" + std::to_string(s.victim.id) + box + " missed=0");
    CloseHandle(pipeNow);
}

// Every message from WM_APP to WM_APP+0xFF and WM_QUIT posted to every
// thread and window of the guard: msgsentry's hook stays on, and a reader
// that starts afterwards is reported.
E2E_CASE(hook_posted_orders)
{
    Scene s("hook_posted_orders", "hook");
    CHECK(SendMessageA(s.Window(), ReceiverHookRunning, 0, 0) == TRUE);
    Process post = StartFixtureAs("hook_attacker.exe", s.dir, "poster.exe", "post guard=" + std::to_string(s.receiver.id));
    DWORD code = 99;
    CHECK(WaitExit(post, 30000, &code) && code == 0);
    // The receiver handles what was posted after any message sent to it: nothing shows when it is
    // through, so it is given the time (32-bit code, slow here).
    Sleep(2000);
    CHECK(IsRunning(s.receiver));
    CHECK(SendMessageA(s.Window(), ReceiverHookRunning, 0, 0) == TRUE);
    s.StealReported("later.exe");
}

// The reader announces itself before the system's call: a guard that ends
// it on the request ends it before any text is in its buffer, which a
// second thread of the reader watches.
E2E_CASE(hook_reader_ended_first)
{
    Scene s("hook_reader_ended_first", "hook kill");
    DeleteFileA(JoinPath(s.dir, "stealer.txt").c_str());
    Process p = StartFixtureAs("hook_stealer.exe", s.dir, "pwthief.exe", "pw get watch");
    CHECK(WaitExit(p, 30000));
    Sleep(500);   // a report would come from the ended reader's last moments: none may follow
    CHECK(FileLines(JoinPath(s.dir, "stealer.txt")).empty());
    CHECK(s.Requests().size() == 1 && s.Reports().empty());
}

// A reader that has msgsentry mapped reads after protection went off (Wine
// never unmaps the library): it still asks the guard, which says off, and
// sends no report; on again: reported again.
E2E_CASE(hook_protection_off)
{
    Scene s("hook_protection_off", "hook");
    HANDLE step = CreateEventA(NULL, FALSE, FALSE, "HookStealerStep");
    HANDLE done = CreateEventA(NULL, FALSE, FALSE, "HookStealerDone");
    HWND receiver = s.Window();
    Process p = StartFixtureAs("hook_stealer.exe", s.dir, "pwthief.exe", "pw get smw 3 step");
    const int expected[3] = {1, 1, 2}, asked[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        if (i == 1) SendMessageA(receiver, ReceiverUnhook, 0, 0);
        if (i == 2) SendMessageA(receiver, ReceiverSetHook, 0, 0);
        if (i) SetEvent(step);
        CHECK(WaitForSingleObject(done, 30000) == WAIT_OBJECT_0);
        Note("read %d: %d reports, %d requests", i + 1, (int)s.Reports().size(), (int)s.Requests().size());
        CHECK(s.Reports().size() == (size_t)expected[i]);
        CHECK(s.Requests().size() == (size_t)asked[i]);
    }
    DWORD code = 99;
    CHECK(WaitExit(p, 30000, &code));
    CHECK(code == 0);
    // Off again: a reader started now does not get msgsentry at all.
    SendMessageA(receiver, ReceiverUnhook, 0, 0);
    size_t before = s.Requests().size();
    CHECK(s.Steal("fresh.exe", "pw get").size() == 1);
    Note("a fresh reader with protection off: %d requests", (int)(s.Requests().size() - before));
    CHECK(s.Requests().size() == before);
    CloseHandle(step);
    CloseHandle(done);
}

// Three processes with three threads each call every read entry in tight
// loops while the hook goes on and off 50 times, then 10 times more with the
// library of another folder (Wine leaves the first one mapped, so each
// process then holds two loads of msgsentry at once); all survive with exit
// code 0.
static void Stress(const char* name, bool x64)
{
    std::string dir = FreshProgramDir(name);
    if (x64) CopyFileA(JoinPath(JoinPath(BuildDir(), "bin"), "msgsentry64.dll").c_str(), JoinPath(dir, "msgsentry64.dll").c_str(), FALSE);
    HANDLE stop = CreateEventA(NULL, TRUE, FALSE, "HookStressStop");
    Process stress[3];
    char exe[32];
    for (int i = 0; i < 3; ++i) {
        sprintf(exe, "stress%d.exe", i);
        stress[i] = StartFixtureOf(x64, "hook_stress.exe", dir, exe);
    }
    Sleep(1000);   // the readers are in their loops when the hook starts going on and off
    Process toggler = StartFixtureOf(x64, "hook_receiver.exe", dir, "hook_receiver.exe", "toggle 50");
    DWORD code = 99;
    CHECK(WaitExit(toggler, 60000, &code));
    CHECK(code == 0);
    std::string other = JoinPath(dir, "other");
    CreateDirectoryA(other.c_str(), NULL);
    const char* sentry = x64 ? "msgsentry64.dll" : "msgsentry.dll";
    REQUIRE(CopyFileA(JoinPath(dir, sentry).c_str(), JoinPath(other, sentry).c_str(), FALSE));
    Process second = StartFixtureOf(x64, "hook_receiver.exe", other, "hook_receiver.exe", "toggle 10");
    code = 99;
    CHECK(WaitExit(second, 60000, &code));
    CHECK(code == 0);
    SetEvent(stop);
    for (Process& p : stress) {
        code = 99;
        CHECK(WaitExit(p, 30000, &code));
        CHECK(code == 0);
        if (IsRunning(p)) Kill(p);
    }
    CloseHandle(stop);
}

E2E_CASE(hook_stress) { Stress("hook_stress", false); }
E2E_CASE(mixed_hook_stress) { Stress("mixed_hook_stress", true); }

// msgsentry leaves a process while threads are inside its detours, some of
// them waiting for a slow guard's reply or report, some in the system's
// call to a window that never answers.
static void LeavingPath(const char* name, bool x64)
{
    Scene s(name, "slow hook", x64 ? Victim64 : 0);
    if (x64) CopyFileA(JoinPath(JoinPath(BuildDir(), "bin"), "msgsentry64.dll").c_str(), JoinPath(s.dir, "msgsentry64.dll").c_str(), FALSE);
    Process leave = StartFixtureOf(x64, "hook_leave.exe", s.dir, "hook_leave.exe");
    DWORD code = 99;
    CHECK(WaitExit(leave, 60000, &code));
    Note("exit code %lu", code);
    CHECK(code == 0);
    CHECK(!s.Reports().empty());
}

E2E_CASE(hook_leaving_path) { LeavingPath("hook_leaving_path", false); }
E2E_CASE(mixed_hook_leaving_path) { LeavingPath("mixed_hook_leaving_path", true); }
