// A msgsentry.dll beside the guard that cannot be loaded: the guard says so
// and ends, whatever state the file is in.
#include "e2e.h"
#include "../unit/pe_image.h"

static bool WriteBytes(const std::string& path, const std::string& bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, NULL);
    CloseHandle(f);
    return ok && written == bytes.size();
}

static std::string Bytes(const ImageLayout& layout, uint32_t base)
{
    std::vector<uint8_t> b = PeImageBytes(layout, base);
    return std::string(b.begin(), b.end());
}

E2E_CASE(broken_msgsentry)
{
    // Damaged: the loader refuses it because tvneedy.dll needs a library that
    // is not there; its own list of libraries ends before the second
    // descriptor, whose name lies far outside the file.
    ImageLayout damaged, needy;
    ImportLayout first, outside, absent;
    first.library = "tvneedy.dll";
    first.names = {"Anything"};
    outside.names = {"Anything"};
    outside.libraryNameOverride = 0x7FFF0000;
    outside.zeroAddressTable = true;
    damaged.descriptors = {first, outside};
    absent.library = "tvabsent.dll";
    absent.names = {"Anything"};
    needy.descriptors = {absent};

    std::string full = ReadFileBytes(JoinPath(JoinPath(BuildDir(), "bin"), "msgsentry.dll"));
    const struct {
        const char* name;
        std::string msgsentry;
    } cases[] = {
        {"truncated", full.substr(0, full.size() / 2)},
        {"damaged", Bytes(damaged, 0x58000000)},
    };
    for (const auto& c : cases) {
        Note("%s msgsentry.dll", c.name);
        std::string dir = FreshProgramDir((std::string("broken_msgsentry_") + c.name).c_str());
        CHECK(WriteBytes(JoinPath(dir, "msgsentry.dll"), c.msgsentry));
        CHECK(WriteBytes(JoinPath(dir, "tvneedy.dll"), Bytes(needy, 0x59000000)));
        Process guard = Start(JoinPath(dir, "Tavrin.exe"));
        HWND box = WaitMessageBox(guard.id, "Tavrin", 30000);
        CHECK(box != NULL);
        CHECK(MessageBoxText(box).find("msgsentry.dll") != std::string::npos);
        AnswerMessageBox(box, IDOK);
        DWORD code = 0;
        CHECK(WaitExit(guard, 10000, &code));
        CHECK(code == 1);
        if (IsRunning(guard)) Kill(guard);
    }
}
