// libFuzzer target for the PE walker. Each input is taken as a PE file and
// walked twice: as the file, and as the image the loader would make of it
// (pe_load.h), whose unreadable parts are poisoned so that AddressSanitizer
// stops any read the walker makes there. Checked besides the sanitizers:
// what opens as a loadable file opens as an image, and an answer the file
// gives (not broken) is the image's answer too.
#include "pe_findings.h"
#include "pe_load.h"
#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Images up to this size are placed; larger ones are walked as files only.
static const uint32_t LoadLimit = 4u << 20;

static void Fail(const char* what)
{
    fprintf(stderr, "PE walker invariant broken: %s\n", what);
    abort();
}

static void Poison(LoadedImage& image, bool poison)
{
    uint32_t at = 0;
    auto gap = [&](uint32_t to) {
        if (to <= at) return;
        if (poison) ASAN_POISON_MEMORY_REGION(image.memory.data() + at, to - at);
        else ASAN_UNPOISON_MEMORY_REGION(image.memory.data() + at, to - at);
    };
    for (auto r : image.readable) {
        gap(r.first);
        at = r.second;
    }
    gap((uint32_t)image.memory.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) return 0;
    ImageView file;
    bool opened = OpenImageBuffer(&file, data, (uint32_t)size, ImageForm::File);
    PeFindings fromFile;
    if (opened) fromFile = FindImports(&file);

    static LoadedImage image;  // its memory reused from input to input
    if (!LoadImage(data, size, LoadLimit, &image)) return 0;
    Poison(image, true);
    ImageView mapped;
    bool mappedOpened = OpenImageView(&mapped, image.memory.data(), (uint32_t)image.memory.size(), ImageForm::Mapped,
                                      LoadedReadable, &image);
    PeFindings fromImage;
    if (mappedOpened) fromImage = FindImports(&mapped);
    Poison(image, false);

    if (opened && !mappedOpened) Fail("opens as a file but not as the loaded image");
    if (!opened) return 0;
    if (const char* what = FileClaimNotInImage(fromFile, fromImage)) Fail(what);
    return 0;
}

// Besides libFuzzer's own byte mutations, some that know where the walker's
// bounds are, which random bytes seldom reach: the end of the file, the end
// of a section's data in the file, and the longest name it reads.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

static uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// Where the section table is in a file, and how many whole entries it has.
static bool SectionTable(const uint8_t* data, size_t size, uint32_t* table, uint32_t* count)
{
    if (size < 0x40) return false;
    uint32_t nt = Get32(data + 0x3C);
    if (nt > size || size - nt < 24) return false;
    *table = nt + 24 + (data[nt + 20] | data[nt + 21] << 8);
    if (*table > size) return false;
    *count = data[nt + 6] | data[nt + 7] << 8;
    if (*count > (size - *table) / 40) *count = (uint32_t)((size - *table) / 40);
    return *count > 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    const uint32_t pick = seed / 8;
    uint32_t table, count;
    switch (seed % 8) {
    case 0:  // the file cut short
        if (size > 0x40) return 0x40 + pick % (size - 0x40);
        break;
    case 1:  // one section's data in the file shorter, or starting earlier
        if (SectionTable(data, size, &table, &count)) {
            uint8_t* section = data + table + 40 * (pick % count);
            const uint32_t field = (pick & 1) ? 20 : 16;   // PointerToRawData, SizeOfRawData
            Put32(section + field, (uint32_t)((uint64_t)Get32(section + field) * (pick >> 1 & 0xFFFF) >> 16));
            return size;
        }
        break;
    case 2:  // a run of 512 to 1023 letters: names longer than any buffer
        if (size > 1024) {
            const size_t length = 512 + (pick & 511), at = (pick >> 9) % (size - length);
            memset(data + at, 'a' + (pick >> 20) % 26, length);
            return size;
        }
        break;
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
