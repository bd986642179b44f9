// Writes small 32-bit DLL images whose import tables the tests lay out by
// hand: names in any case, ordinals, several descriptors, broken offsets.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct ImportLayout {
    std::vector<std::string> names;  // "#5" is an import by ordinal
    bool zeroNameTable = false;      // Characteristics 0, only the address table filled
};

struct ImageLayout {
    std::vector<ImportLayout> descriptors;  // none: no import directory at all
    DWORD importRvaOverride = 0;          // import directory RVA, when not 0
    DWORD nameTableOverride = 0;          // first descriptor's name-table RVA, when not 0
    DWORD firstEntryOverride = 0;         // first name-table entry, when not 0
    bool selfLoop = false;                // 4096 descriptors all pointing at one long table
};

// Writes the image to path; its preferred base is base (64 KB aligned).
bool WritePeImage(const std::string& path, const ImageLayout& layout, DWORD base);

std::string TempDir();
