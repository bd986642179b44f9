/*
 * Decides whether a process is trusted, either for as long as it runs (by id and start time) or by
 * its file (full path plus SHA-256 on the user's list). Every public call runs under one critical
 * section. Own is the list the guard last read or wrote, and Last is what the file looked like
 * then. LookAtFile compares the file with Last; on a change it copies the file into Shown and sets
 * Unconfirmed, which blocks every file-based trust until ConfirmTrustList adopts Shown or
 * RestoreTrustList writes Own back. Alerts keeps alerted processes under tags so that a later
 * answer applies to that exact process. Version rises on every load, change and write.
 */
#include "Trust.h"
#include "BoundedText.h"
#include "Events.h"
#include "ImagePath.h"
#include "Shared.h"

enum { OnceSlots = 32, AlertSlots = 64 };

// A running process the user trusted once: its id and its start time.
struct OnceTrusted {
    DWORD processId;
    FILETIME created;
};
// An alerted process, for the user's answer.
struct AlertedProgram {
    // Tag 0 never names an alert, so a zeroed slot matches no lookup.
    DWORD tag, processId;
    FILETIME created;
    char path[MAX_PATH];
};
// What the file was when the guard last read or wrote it (or found it changed).
struct FileLook {
    TrustFileState state;
    BYTE digest[Sha256Bytes];
};

// Made before the program's entry runs, so that any thread finds it ready.
static struct TrustLockHolder {
    CRITICAL_SECTION section;
    TrustLockHolder() { InitializeCriticalSection(&section); }
} Lock;
static char FilePath[MAX_PATH + 16];
static TrustList Own;        // what the guard read at its start or wrote since
static TrustList Shown;      // the changed file's content, while it waits for the user
// While this is set, no file on the list is trusted, and entries cannot be added or removed.
static bool Unconfirmed;
static FileLook Last;
static OnceTrusted Once[OnceSlots];
static AlertedProgram Alerts[AlertSlots];
static DWORD NextTag;
static DWORD Version = 1;

static void Enter() { EnterCriticalSection(&Lock.section); }
static void Leave() { LeaveCriticalSection(&Lock.section); }

static void AddEntry(const char* what, const char* name, int icon)
{
    char entry[MAX_PATH + 256];
    // The stamp is written into the first 64 bytes; the rest is appended within the whole buffer.
    TimeStamp(entry, 64);
    AppendText(entry, sizeof entry, what);
    AppendText(entry, sizeof entry, name);
    PostHistory(entry, icon);
    // Only suspect notices also go to the activity log.
    if (icon == IconSuspect) PostActivity(entry);
}

static bool StartTime(HANDLE process, FILETIME* created)
{
    FILETIME exited, kernel, user;
    // The start time tells a process apart from a later one that reuses its id.
    return GetProcessTimes(process, created, &exited, &kernel, &user) != FALSE;
}

static bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

static int FindEntry(const TrustList& list, const char* path)
{
    for (int i = 0; i < list.count; ++i)
        if (SamePath(list.entries[i].path, path)) return i;
    return -1;
}

// The file as it is now against what the guard last saw of it: a change is
// reported once, and the list waits for the user from then on.
static void LookAtFile()
{
    TrustList now;
    FileLook look;
    look.state = ReadTrustFile(FilePath, &now, look.digest);
    // An unchanged state and digest return at once, so each change is announced only once.
    if (look.state == Last.state && memcmp(look.digest, Last.digest, Sha256Bytes) == 0) return;
    Last = look;
    // A file that went missing or bad after a good read also counts as a change that waits for the
    // user.
    Unconfirmed = true;
    Shown = now;
    ++Version;
    AddEntry(look.state == TrustFileBad ? " 信任列表文件已被其他程序改坏, 其中的程序均不受信任: "
                                        : " 信任列表文件已被其他程序修改, 确认之前不信任其中任何程序: ",
             FilePath, IconSuspect);
}

// Writes list as the guard's own; false (nothing changed) when it cannot.
static bool Adopt(const TrustList& list)
{
    FileLook look;
    look.state = TrustFileGood;
    // Last, Own and Unconfirmed change only after the write succeeded.
    if (!WriteTrustFile(FilePath, list, look.digest)) return false;
    Last = look;
    Own = list;
    Unconfirmed = false;
    ++Version;
    return true;
}

bool ProgramTrusted(HANDLE process)
{
    FILETIME created;
    if (!process || !StartTime(process, &created)) return false;
    DWORD id = GetProcessId(process);
    Enter();
    bool trusted = false;
    // A once-trusted slot matches only the same id with the same start time.
    for (const OnceTrusted& o : Once)
        if (o.processId && o.processId == id && SameTime(o.created, created)) trusted = true;
    char path[MAX_PATH * 2];
    int at = -1;
    // The file is checked first, so a change made since the last look is caught before the list is
    // used.
    if (!trusted && (ProcessHandleImagePath(process, path, sizeof path) || ProcessImagePath(id, path, sizeof path)) &&
        (at = FindEntry(Own, path)) >= 0) {
        LookAtFile();
        BYTE hash[Sha256Bytes];
        // The program file's present hash must equal the stored one, so a different file put at a
        // listed path is not trusted.
        trusted = !Unconfirmed && Sha256OfFile(path, hash) && memcmp(hash, Own.entries[at].hash, Sha256Bytes) == 0;
    }
    Leave();
    return trusted;
}

static void Load()
{
    // Own is cleared first, so a bad or missing file leaves an empty list.
    ZeroMemory(&Own, sizeof Own);
    Shown.count = 0;
    Unconfirmed = false;
    ++Version;
    Last.state = ReadTrustFile(FilePath, &Own, Last.digest);
    // Only a bad file is reported; a missing one just means an empty list.
    if (Last.state == TrustFileBad) AddEntry(" 信任列表文件已损坏或不完整, 其中的程序均不受信任: ", FilePath, IconSuspect);
}

void LoadTrustList()
{
    Enter();
    RecordFile("Trusted.txt", FilePath, sizeof FilePath);
    Load();
    Leave();
}

void ResetTrust(const char* path)
{
    Enter();
    CopyText(FilePath, sizeof FilePath, path);
    // A reset also forgets the processes trusted once and the alerts still waiting.
    ZeroMemory(Once, sizeof Once);
    ZeroMemory(Alerts, sizeof Alerts);
    Load();
    Leave();
}

void WatchTrustFile()
{
    Enter();
    // Until a path is set there is no file to watch.
    if (FilePath[0]) LookAtFile();
    Leave();
}

DWORD NoteAlertedProgram(HANDLE process, DWORD processId)
{
    FILETIME created;
    if (!process || !StartTime(process, &created)) return 0;
    Enter();
    // Tag 0 is skipped when the counter wraps, so a tag of 0 always means none.
    if (++NextTag == 0) ++NextTag;
    // Tags take slots modulo 64, so 64 later alerts overwrite this one, and FindAlert then finds a
    // different tag and fails.
    AlertedProgram& a = Alerts[NextTag % AlertSlots];
    a.tag = NextTag;
    a.processId = processId;
    a.created = created;
    // An unknown path stays empty, and AddFile later refuses it.
    if (!ProcessHandleImagePath(process, a.path, sizeof a.path) && !ProcessImagePath(processId, a.path, sizeof a.path))
        a.path[0] = 0;
    DWORD tag = NextTag;
    Leave();
    return tag;
}

static const AlertedProgram* FindAlert(DWORD tag)
{
    const AlertedProgram& a = Alerts[tag % AlertSlots];
    return tag && a.tag == tag ? &a : NULL;
}

static const char* LastPart(const char* path)
{
    const char* last = path;
    for (const char* p = path; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/') last = p + 1;
    return last;
}

TrustOutcome TrustAlertedOnce(DWORD tag, char* name, int size)
{
    Enter();
    TrustOutcome outcome = TrustGone;
    const AlertedProgram* a = FindAlert(tag);
    // Limited query access is asked for first; full query access is the fallback.
    HANDLE process = a ? OpenProcess(0x1000 /* query limited */ | SYNCHRONIZE, FALSE, a->processId) : NULL;
    if (a && !process) process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, a->processId);
    FILETIME created;
    // The process must still run and carry the start time noted with the alert; otherwise the
    // outcome stays TrustGone.
    if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT && StartTime(process, &created) &&
        SameTime(created, a->created)) {
        // A slot of a process that has ended is taken first, else the first.
        OnceTrusted* slot = &Once[0];
        // A slot whose process cannot be opened, has ended, or started at another time counts as
        // free. When all 32 processes still run, slot 0 is overwritten.
        for (OnceTrusted& o : Once) {
            HANDLE h = o.processId ? OpenProcess(0x1000 | SYNCHRONIZE, FALSE, o.processId) : NULL;
            FILETIME c;
            bool lives = h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT && StartTime(h, &c) && SameTime(c, o.created);
            if (h) CloseHandle(h);
            if (!lives) {
                slot = &o;
                break;
            }
        }
        slot->processId = a->processId;
        slot->created = a->created;
        outcome = TrustDone;
    }
    if (process) CloseHandle(process);
    // The name is returned even when trust failed; it is empty for an unknown tag.
    CopyText(name, size, a ? LastPart(a->path) : "");
    if (outcome == TrustDone) AddEntry(" 已信任该进程, 直到它结束: ", name, IconProtection);
    Leave();
    return outcome;
}

static bool AddFile(const char* path)
{
    LookAtFile();
    // Nothing is added while a change waits for the user, or for an empty path.
    if (Unconfirmed || !path[0]) return false;
    // The work is done on a copy, so Own changes only through a successful Adopt.
    TrustList list = Own;
    int at = FindEntry(list, path);
    if (at < 0) {
        if (list.count == TrustEntriesMax) return false;
        at = list.count++;
        CopyText(list.entries[at].path, sizeof list.entries[at].path, path);
        // A path cut short in the copy would name another file, so it is refused.
        if (lstrlenA(list.entries[at].path) != lstrlenA(path)) return false;
    }
    // A path that is already listed only gets its hash refreshed.
    if (!Sha256OfFile(path, list.entries[at].hash) || !Adopt(list)) return false;
    AddEntry(" 已将程序加入信任列表: ", path, IconProtection);
    return true;
}

TrustOutcome TrustAlertedAlways(DWORD tag, char* path, int size)
{
    Enter();
    const AlertedProgram* a = FindAlert(tag);
    CopyText(path, size, a ? a->path : "");
    TrustOutcome outcome = !a ? TrustGone : AddFile(a->path) ? TrustDone : TrustFailed;
    Leave();
    return outcome;
}

bool AddTrustedFile(const char* path)
{
    Enter();
    bool ok = AddFile(path);
    Leave();
    return ok;
}

bool RemoveTrusted(int index)
{
    Enter();
    LookAtFile();
    bool ok = !Unconfirmed && index >= 0 && index < Own.count;
    if (ok) {
        TrustList list = Own;
        char path[MAX_PATH];
        CopyText(path, sizeof path, list.entries[index].path);
        // Entries after index move down by one; with count 3 and index 0, two entries move.
        MoveMemory(&list.entries[index], &list.entries[index + 1], (list.count - index - 1) * sizeof list.entries[0]);
        --list.count;
        ok = Adopt(list);
        if (ok) AddEntry(" 已将程序移出信任列表: ", path, IconProtection);
    }
    Leave();
    return ok;
}

bool ConfirmTrustList()
{
    Enter();
    LookAtFile();
    // With no change waiting, confirming succeeds without a write. Otherwise the shown content is
    // written as the guard's own; a bad file had parsed to an empty list, so that is what gets
    // written.
    bool waited = Unconfirmed, ok = !waited || Adopt(Shown);
    if (ok && waited) AddEntry(" 已确认信任列表: ", FilePath, IconProtection);
    Leave();
    return ok;
}

bool RestoreTrustList()
{
    Enter();
    LookAtFile();
    // Writes Own back over the changed file, in the guard's own format.
    bool waited = Unconfirmed, ok = !waited || Adopt(Own);
    if (ok && waited) AddEntry(" 已恢复原来的信任列表: ", FilePath, IconProtection);
    Leave();
    return ok;
}

void TrustedPrograms(TrustList* list, bool* unconfirmed, DWORD* version)
{
    // While a change waits, callers see the file's content, not the list in force.
    Enter();
    *list = Unconfirmed ? Shown : Own;
    *unconfirmed = Unconfirmed;
    *version = Version;
    Leave();
}

DWORD TrustListVersion()
{
    Enter();
    DWORD version = Version;
    Leave();
    return version;
}

void TrustFilePath(char* path, int size)
{
    Enter();
    CopyText(path, size, FilePath);
    Leave();
}
