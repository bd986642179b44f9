// Check of impcheck.dll on modules mapped without running their code: DLLs
// built by MinGW and images laid out by hand.
#include "TestSupport.h"
#include "pe_writer.h"
#include <gtest/gtest.h>
#include <string>

typedef int(WINAPI* CheckFn)(const char*);

static CheckFn Check()
{
    static CheckFn fn;
    if (!fn) {
        std::string dll = ExeDir() + "\\..\\bin\\impcheck.dll";
        HMODULE lib = LoadLibraryA(dll.c_str());
        if (lib) fn = (CheckFn)(void*)GetProcAddress(lib, "Check");
    }
    return fn;
}

static HMODULE Map(const std::string& path) { return LoadLibraryExA(path.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES); }

TEST(ImpCheck, ExportsCheckUndecorated)
{
    ASSERT_NE(Check(), nullptr);
}

struct BuiltCase {
    const char* file;
    int expected;
};

// Modules built by the compiler; each entry routine would leave a marker file.
TEST(ImpCheck, BuiltModules)
{
    ASSERT_NE(Check(), nullptr);
    const BuiltCase cases[] = {
        {"fw_user32.dll", 1},  // FindWindowA by name from user32
        {"fw_other.dll", 1},   // FindWindowA from fakeuser.dll, a module of ours
        {"fw_wide.dll", 0},    // FindWindowW only
        {"fw_ex.dll", 0},      // FindWindowExA only
        {"fw_none.dll", 0},
    };
    for (const BuiltCase& c : cases) {
        std::string path = ExeDir() + "\\" + c.file;
        DeleteFileA((path + ".ran").c_str());
        HMODULE m = Map(path);
        ASSERT_NE(m, nullptr) << c.file;
        EXPECT_EQ(c.expected, Check()(c.file)) << c.file;
        // A normal walk releases the one reference taken above.
        EXPECT_EQ(nullptr, GetModuleHandleA(c.file)) << c.file;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((path + ".ran").c_str())) << c.file << " ran its code";
    }
}

TEST(ImpCheck, ReleasesExactlyOneReference)
{
    std::string path = ExeDir() + "\\fw_user32.dll";
    HMODULE first = Map(path), second = Map(path);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first, second);
    EXPECT_EQ(1, Check()("fw_user32.dll"));
    EXPECT_EQ(first, GetModuleHandleA("fw_user32.dll"));
    FreeLibrary(first);
    EXPECT_EQ(nullptr, GetModuleHandleA("fw_user32.dll"));
}

TEST(ImpCheck, NameOfNoMappedModule)
{
    std::string path = ExeDir() + "\\fw_user32.dll";
    HMODULE m = Map(path);
    EXPECT_EQ(0, Check()("no_such_module.dll"));
    EXPECT_EQ(0, Check()(""));
    EXPECT_EQ(0, Check()(nullptr));
    EXPECT_EQ(m, GetModuleHandleA("fw_user32.dll"));  // nothing released
    FreeLibrary(m);
}

// A walk that ends normally releases the caller's reference; a broken one
// answers 0 and keeps it.
TEST(ImpCheck, HandMadeImages)
{
    DWORD base = 0x50000000;
    for (const HandMadeImage& c : HandMadeImages()) {
        std::string file = std::string("hm_") + c.name + ".dll";
        std::string path = TempDir() + "\\" + file;
        ASSERT_TRUE(WritePeImage(path, c.layout, base += 0x100000)) << c.name;
        HMODULE m = Map(path);
        ASSERT_NE(m, nullptr) << c.name << " error " << GetLastError();
        EXPECT_EQ(c.walk == 1 ? 1 : 0, Check()(file.c_str())) << c.name;
        HMODULE after = GetModuleHandleA(file.c_str());
        EXPECT_EQ(c.walk >= 0, after == nullptr) << c.name;
        if (after) FreeLibrary(after);
        DeleteFileA(path.c_str());
    }
}
