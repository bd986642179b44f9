// The reference handed to impcheck's Check: whether Check gives it back
// (its walk ends) or keeps it (its walk faults), the module is afterwards as
// it was before the examination.
#include "CheckReference.h"
#include "TestSupport.h"
#include "pe_writer.h"
#include <gtest/gtest.h>
#include <string>

typedef int(WINAPI* CheckFn)(const char*);

static CheckFn ImpCheck()
{
    HMODULE lib = LoadLibraryA((ExeDir() + "\\..\\bin\\impcheck.dll").c_str());
    return lib ? (CheckFn)(void*)GetProcAddress(lib, "Check") : nullptr;
}

TEST(CheckReference, ModuleIsAsBeforeWhateverCheckDid)
{
    CheckFn check = ImpCheck();
    ASSERT_NE(check, nullptr);
    ImageLayout finds, faulting;   // no import directory: Check's walk faults
    ImportLayout user32;
    user32.names = {"FindWindowA"};
    finds.descriptors = {user32};
    struct {
        const char* name;
        const ImageLayout& layout;
        bool checkReleases;
        bool mappedBefore;
    } cases[] = {
        {"ref_finds.dll", finds, true, false},
        {"ref_faults.dll", faulting, false, false},
        {"ref_held_finds.dll", finds, true, true},
        {"ref_held_faults.dll", faulting, false, true},
    };
    DWORD base = 0x65000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempDir() + "\\" + c.name;
        ASSERT_TRUE(WritePeImage(path, c.layout, base += 0x100000));
        HMODULE held = c.mappedBefore ? LoadLibraryExA(path.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES) : NULL;
        ASSERT_EQ(c.mappedBefore, held != NULL);
        CheckReference reference = TakeCheckReference(path.c_str());
        ASSERT_NE(reference.module, nullptr);
        EXPECT_EQ(c.checkReleases ? 1 : 0, check(path.c_str()));
        // Mapped only for the examination, the module is gone exactly when
        // Check gave the reference back.
        if (!c.mappedBefore) {
            EXPECT_EQ(c.checkReleases, GetModuleHandleA(path.c_str()) == NULL);
        }
        SettleCheckReference(reference);
        // One held before stays loaded, and its owner's one FreeLibrary
        // unmaps it: its count came back to what it was.
        if (held) {
            EXPECT_EQ(held, GetModuleHandleA(path.c_str()));
            FreeLibrary(held);
        }
        EXPECT_EQ(nullptr, GetModuleHandleA(path.c_str()));
    }
}
