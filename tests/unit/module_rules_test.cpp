// The smart analysis's rules for a row, and the examination of one module
// without running its code, also when its name is taken by another module.
#include "ModuleCheck.h"
#include "Shared.h"
#include "TestSupport.h"
#include "pe_writer.h"
#include <gtest/gtest.h>
#include <string>

TEST(ModuleRules, EndingsAndWhitelist)
{
    struct { const char* name; bool examined; bool hook; } cases[] = {
        {"a.dll", true, false},       {"A.DLL", true, false},     {"x.exe", true, false},
        {"X.EXE", true, false},       {"a.Dll", false, false},    {"a.Exe", false, false},
        {"a.ocx", false, false},      {"a.drv", false, false},    {"a.cpl", false, false},
        {"adll", true, false},        {"dll", true, false},       {"ll", false, false},
        {"a.dll ", false, false},     {"msgsentry.dll", true, true},
        {" msgsentry.dll  ", false, true}, {"MSGSENTRY.DLL", true, false}, {"Msgsentry.dll", true, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.examined, IsExaminedName(c.name)) << "[" << c.name << "]";
        EXPECT_EQ(c.hook, IsHookLibraryName(c.name)) << "[" << c.name << "]";
    }
    char out[16];
    TrimBlanks("  a b  ", out, sizeof out);
    EXPECT_STREQ("a b", out);
    TrimBlanks("\tx ", out, sizeof out);
    EXPECT_STREQ("\tx", out);
}

static CheckRoutine ImpCheck()
{
    HMODULE lib = LoadLibraryA((ExeDir() + "\\..\\bin\\impcheck.dll").c_str());
    return lib ? (CheckRoutine)(void*)GetProcAddress(lib, "Check") : nullptr;
}

static int Calls;
static std::string LastName;
static int WINAPI CountingCheck(const char* name)
{
    ++Calls;
    LastName = name;
    return ImpCheck()(name);
}

TEST(ModuleRules, ExamineMapsWithoutRunningAndReleases)
{
    std::string path = ExeDir() + "\\fw_user32.dll";
    DeleteFileA((path + ".ran").c_str());
    Calls = 0;
    EXPECT_EQ(1, ExamineModule(CountingCheck, "fw_user32.dll", path.c_str()));
    EXPECT_EQ(1, Calls);
    EXPECT_EQ(nullptr, GetModuleHandleA("fw_user32.dll"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((path + ".ran").c_str()));
}

TEST(ModuleRules, MissingFileIsNotChecked)
{
    Calls = 0;
    EXPECT_EQ(0, ExamineModule(CountingCheck, "gone.dll", "C:\\nowhere\\gone.dll"));
    EXPECT_EQ(0, Calls);
}

// Another module of the same name is mapped already: Check must examine and
// release the mapping of the analysed file, never the other module.
TEST(ModuleRules, NameTakenByAnotherModule)
{
    std::string dir = TempDir() + "\\other";
    CreateDirectoryA(dir.c_str(), NULL);
    std::string harmless = TempDir() + "\\twin.dll", stealer = dir + "\\twin.dll";
    ImageLayout plain, finds;
    ImportLayout a, b;
    a.names = {"GetTickCount"};
    b.names = {"FindWindowA"};
    plain.descriptors = {a};
    finds.descriptors = {b};
    ASSERT_TRUE(WritePeImage(harmless, plain, 0x61000000));
    ASSERT_TRUE(WritePeImage(stealer, finds, 0x62000000));
    HMODULE held = LoadLibraryExA(harmless.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(held, nullptr);
    Calls = 0;
    // The analysed file is examined all the same and found out: an answer of
    // 0 would show the stealer's row as 安全 only because a harmless module
    // took its name first, which is what a stealer would arrange.
    EXPECT_EQ(1, ExamineModule(CountingCheck, "twin.dll", stealer.c_str()));
    EXPECT_EQ(1, Calls);
    EXPECT_EQ(stealer, LastName);  // looked up by its path, not its name
    // The module held here keeps its reference; the analysed one is gone.
    EXPECT_EQ(held, GetModuleHandleA(harmless.c_str()));
    EXPECT_EQ(nullptr, GetModuleHandleA(stealer.c_str()));
    FreeLibrary(held);
    EXPECT_EQ(nullptr, GetModuleHandleA("twin.dll"));
}

// Modules whose walk in Check faults: Check keeps the reference it was
// given, and the examination must not leave one behind either way.
struct FaultingImage {
    const char* name;
    ImageLayout layout;
};

static std::vector<FaultingImage> FaultingImages()
{
    ImageLayout none, tableOutside;
    ImportLayout finds;
    finds.names = {"FindWindowA"};
    tableOutside.descriptors = {finds};
    tableOutside.nameTableOverride = 0x00F00000;
    return {{"noimports.dll", none}, {"badtable.dll", tableOutside}};
}

// The analysed file is mapped already, by this process, under another name
// of the same file (a hard link), which the loader knows by the file's
// identity: the examination gets the module held here and must leave its
// count as it was, whether the walk ends normally or faults.
TEST(ModuleRules, LoadedUnderAnotherNameKeepsItsCount)
{
    ImageLayout finds;
    ImportLayout b;
    b.names = {"FindWindowA"};
    finds.descriptors = {b};
    struct { const char* name; ImageLayout layout; int result; } cases[] = {
        {"alias_finds.dll", finds, 1},
        {"alias_none.dll", FaultingImages()[0].layout, 0},
    };
    DWORD base = 0x65000000;
    for (const auto& c : cases) {
        std::string held = TempDir() + "\\held_" + c.name, alias = TempDir() + "\\" + c.name;
        DeleteFileA(alias.c_str());
        ASSERT_TRUE(WritePeImage(held, c.layout, base += 0x100000));
        ASSERT_TRUE(CreateHardLinkA(alias.c_str(), held.c_str(), NULL)) << c.name;
        HMODULE module = LoadLibraryExA(held.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(module, nullptr);
        // The loader gives the module held here for the other name.
        HMODULE same = LoadLibraryExA(alias.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_EQ(module, same) << c.name;
        FreeLibrary(same);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.result, ExamineModule(CountingCheck, c.name, alias.c_str())) << c.name;
        EXPECT_EQ(module, GetModuleHandleA(held.c_str())) << c.name;
        FreeLibrary(module);
        EXPECT_EQ(nullptr, GetModuleHandleA(held.c_str())) << c.name;
    }
}

// Mapped only for the examination: gone afterwards.
TEST(ModuleRules, FaultedWalkLeavesNothingMapped)
{
    DWORD base = 0x63000000;
    for (const FaultingImage& image : FaultingImages()) {
        std::string path = TempDir() + "\\" + image.name;
        ASSERT_TRUE(WritePeImage(path, image.layout, base += 0x100000));
        Calls = 0;
        EXPECT_EQ(0, ExamineModule(CountingCheck, image.name, path.c_str())) << image.name;
        EXPECT_EQ(1, Calls) << image.name;
        EXPECT_EQ(nullptr, GetModuleHandleA(path.c_str())) << image.name;
    }
}

// Mapped before by someone else, examined again and again: its owner's one
// FreeLibrary still unmaps it (no reference gained per examination).
TEST(ModuleRules, FaultedWalkOfLoadedModuleKeepsItsCount)
{
    DWORD base = 0x64000000;
    for (const FaultingImage& image : FaultingImages()) {
        std::string path = TempDir() + "\\held_" + image.name;
        ASSERT_TRUE(WritePeImage(path, image.layout, base += 0x100000));
        HMODULE held = LoadLibraryExA(path.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(held, nullptr);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0, ExamineModule(CountingCheck, "", path.c_str())) << image.name;
        EXPECT_EQ(held, GetModuleHandleA(path.c_str())) << image.name;
        FreeLibrary(held);
        EXPECT_EQ(nullptr, GetModuleHandleA(path.c_str())) << image.name;
    }
}
