// The trusted programs' file and the trust taken from it: a file cut short
// anywhere, damaged or written by another program trusts nothing; a
// program whose file changed is not trusted. The program on the list is
// this test program itself, so that its image path and file are real.
#include "Events.h"
#include "Trust.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

static std::string Hex(const BYTE* digest)
{
    char hex[Sha256HexChars + 1];
    Sha256Hex(digest, hex);
    return hex;
}

static std::string SelfPath()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    return std::string(path, n);
}

static TrustEntry Entry(const std::string& path, const BYTE* hash)
{
    TrustEntry e = {};
    CopyMemory(e.hash, hash, Sha256Bytes);
    lstrcpynA(e.path, path.c_str(), sizeof e.path);
    return e;
}

static std::string Format(const std::vector<TrustEntry>& entries)
{
    static TrustList list;
    list.count = (int)entries.size();
    for (size_t i = 0; i < entries.size(); ++i) list.entries[i] = entries[i];
    std::string bytes(TrustFileLimit, '\0');
    bytes.resize(FormatTrustList(list, &bytes[0], TrustFileLimit));
    return bytes;
}

static void WriteBytes(const std::string& path, const std::string& bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD n = 0;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, NULL);
    CloseHandle(f);
}

static std::vector<GuardEvent> TakeAll()
{
    std::vector<GuardEvent> all;
    GuardEvent e;
    while (TakeEvent(&e)) all.push_back(e);
    return all;
}

// The system's SHA-256 is a real one (known answers).
TEST(TrustList, Sha256KnownAnswers)
{
    BYTE d[Sha256Bytes];
    ASSERT_TRUE(Sha256("abc", 3, d));
    EXPECT_EQ(Hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_TRUE(Sha256("", 0, d));
    EXPECT_EQ(Hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// What the file holds, made from a good file: only the good one is read.
TEST(TrustList, FileForms)
{
    BYTE a[Sha256Bytes], b[Sha256Bytes];
    Sha256("a", 1, a);
    Sha256("b", 1, b);
    const std::string good = Format({Entry("C:\\程序\\a.exe", a), Entry("D:\\b.exe", b)});
    ASSERT_FALSE(good.empty());
    // The same entries with the sum made again over changed bytes before it.
    auto resummed = [&](std::string body) {
        BYTE sum[Sha256Bytes];
        body = body.substr(0, body.rfind("end "));
        Sha256(body.data(), (DWORD)body.size(), sum);
        return body + "end 2 " + Hex(sum) + "\r\n";
    };
    std::string flipped = good, upper = good, bareLine = good, lineNoPath = good;
    flipped[good.find("b.exe")] = 'c';
    for (size_t i = good.find("\r\n") + 2, n = 0; n < 64; ++i, ++n) upper[i] = (char)toupper(upper[i]);
    bareLine.erase(good.find("\r\n", good.find("a.exe")), 1);
    lineNoPath.replace(good.find("D:\\b.exe") - 1, 9, "");
    struct Form {
        const char* name;
        std::string bytes;
        bool good;
        int count;
    } forms[] = {
        {"good", good, true, 2},
        {"empty list", Format({}), true, 0},
        {"a byte changed after its sum was made", flipped, false, 0},
        {"a byte changed and the sum made again", resummed(flipped), true, 2},
        {"the count does not match", resummed(good).replace(resummed(good).rfind("end 2"), 5, "end 3"), false, 0},
        {"a hash in upper case", resummed(upper), false, 0},
        {"a line ended by LF alone", resummed(bareLine), false, 0},
        {"a line with no path", resummed(lineNoPath).replace(resummed(lineNoPath).rfind("end 2"), 5, "end 1"), false, 0},
        {"bytes after the end line", good + "x", false, 0},
        {"another header", "Tavrin trusted programs 2" + good.substr(good.find("\r\n")), false, 0},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        static TrustList list;
        list.count = 99;
        EXPECT_EQ(ParseTrustList(f.bytes.data(), (DWORD)f.bytes.size(), &list), f.good);
        EXPECT_EQ(list.count, f.count);
        if (f.good && f.count == 2) {
            EXPECT_STREQ(list.entries[0].path, "C:\\程序\\a.exe");
        }
    }
    // Cut short anywhere: bad.
    for (size_t n = 0; n < good.size(); ++n) {
        static TrustList list;
        ASSERT_FALSE(ParseTrustList(good.data(), (DWORD)n, &list)) << "cut at " << n;
        ASSERT_EQ(list.count, 0);
    }
}

// The trust taken from the file: this program on the list with its file's
// hash is trusted, unless the file is bad, holds another hash, is missing,
// or changed behind the guard's back (until the user confirms it).
TEST(TrustList, TrustFromTheFile)
{
    const std::string path = ExeDir() + "\\trust_list_test.txt", self = SelfPath();
    BYTE own[Sha256Bytes], other[Sha256Bytes];
    ASSERT_TRUE(Sha256OfFile(self.c_str(), own));
    Sha256("other", 5, other);
    const std::string right = Format({Entry(self, own)});
    const std::string reported = "信任列表文件";
    struct Case {
        const char* name;
        std::string atStart;      // the file when the guard starts ("": missing)
        std::string behindBack;   // written afterwards by someone else ("": nothing)
        bool trusted;
        bool reportedAtStart, reportedLater;
    } cases[] = {
        {"good", right, "", true, false, false},
        {"missing", "", "", false, false, false},
        {"cut short", right.substr(0, right.size() - 3), "", false, true, false},
        {"the file's hash differs", Format({Entry(self, other)}), "", false, false, false},
        {"rewritten whole by another program", Format({}), right, false, false, true},
        {"damaged by another program", right, right.substr(0, 40), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileA(path.c_str());
        if (!c.atStart.empty()) WriteBytes(path, c.atStart);
        TakeAll();
        ResetTrust(path.c_str());
        std::vector<GuardEvent> start = TakeAll();
        EXPECT_EQ(!start.empty() && start[0].kind == EventHistory && strstr(start[0].text, reported.c_str()) != NULL, c.reportedAtStart);
        if (!c.behindBack.empty()) {
            Sleep(20);
            WriteBytes(path, c.behindBack);
        }
        WatchTrustFile();
        std::vector<GuardEvent> later = TakeAll();
        EXPECT_EQ(!later.empty() && later[0].kind == EventHistory && strstr(later[0].text, reported.c_str()) != NULL,
                  c.reportedLater);
        EXPECT_EQ(ProgramTrusted(GetCurrentProcess()), c.trusted);
        EXPECT_TRUE(TakeAll().empty());   // a change is told once
    }
    // The user confirms the list another program wrote: it is trusted from then on.
    DeleteFileA(path.c_str());
    ResetTrust(path.c_str());
    WriteBytes(path, right);
    EXPECT_FALSE(ProgramTrusted(GetCurrentProcess()));
    WatchTrustFile();
    EXPECT_FALSE(ProgramTrusted(GetCurrentProcess()));
    EXPECT_TRUE(ConfirmTrustList());
    EXPECT_TRUE(ProgramTrusted(GetCurrentProcess()));
    // The user's own changes are no change behind its back.
    EXPECT_TRUE(RemoveTrusted(0));
    EXPECT_TRUE(AddTrustedFile(self.c_str()));
    TakeAll();
    WatchTrustFile();
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_TRUE(ProgramTrusted(GetCurrentProcess()));
    DeleteFileA(path.c_str());
}
