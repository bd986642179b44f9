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
    if (fromFile.walk == 1 && (fromImage.walk != 1 || fromImage.names != fromFile.names))
        Fail("the name tables read from the file differ from the image's");
    if (fromFile.findWindow >= 0 && fromImage.findWindow != fromFile.findWindow)
        Fail("FindWindowA from the file differs from the image's");
    if (fromFile.librariesRead && (!fromImage.librariesRead || fromImage.libraries != fromFile.libraries))
        Fail("the libraries read from the file differ from the image's");
    return 0;
}
