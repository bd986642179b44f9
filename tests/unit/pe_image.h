// Small 32-bit DLL images whose import tables the tests lay out by hand:
// names in any case, ordinals, several descriptors, broken offsets. Needs
// nothing of Windows, so that the host's checks of the PE walker take the
// same images as the tests under Wine.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

struct ImportLayout {
    std::vector<std::string> names;       // "#5" is an import by ordinal
    bool zeroNameTable = false;           // Characteristics 0, only the address table filled
    std::string library = "user32.dll";   // the library imported from
    uint32_t libraryNameOverride = 0;     // the library name's RVA, when not 0
    bool zeroAddressTable = false;        // FirstThunk 0: the loader's list of libraries ends here
};

struct ImageLayout {
    std::vector<ImportLayout> descriptors;  // none: no import directory at all
    uint32_t importRvaOverride = 0;       // import directory RVA, when not 0
    uint32_t nameTableOverride = 0;       // first descriptor's name-table RVA, when not 0
    uint32_t firstEntryOverride = 0;      // first name-table entry, when not 0
    bool selfLoop = false;                // 4096 descriptors all pointing at one long table
    uint32_t lfanew = 0x40;               // below 64 the PE headers overlap the DOS header
    uint32_t directoryCount = 16;         // NumberOfRvaAndSizes: below 2 there is no import directory
};

// The file of the image; its preferred base is base (64 KB aligned).
std::vector<uint8_t> PeImageBytes(const ImageLayout& layout, uint32_t base);

// The hand-made images and what a walk of their import names finds:
// 1 FindWindowA by name, 0 not, -1 tables broken (offsets outside the image,
// no import directory, tables that repeat).
struct HandMadeImage {
    const char* name;
    ImageLayout layout;
    int walk;
};
std::vector<HandMadeImage> HandMadeImages();
