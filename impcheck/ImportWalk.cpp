/*
 * Walks the import descriptors and name tables of a 32-bit PE image, reading every RVA through
 * ImageRead32, ImageNameEquals or ImageName. Offsets outside the image end a walk with a failure
 * instead of a fault. WalkImportNames hands each name-table entry to a callback. ImportsByName
 * runs that walk with a NameSearch context to find one function name. ListImportedLibraries reads
 * each descriptor's library name instead. Sums near UINT32_MAX are tested before they are formed.
 */
#include "ImportWalk.h"

static const uint32_t OrdinalFlag = 0x80000000u;
static const uint32_t DescriptorSize = 20, LibraryNameAt = 12;
static const int ImportDirectory = 1;

int WalkImportNames(ImageView* view, ImportEntryVisit visit, void* context)
{
    uint32_t descriptor;
    // A directory entry that cannot be read and an image without imports both give -1 here.
    if (!ImageDirectory(view, ImportDirectory, &descriptor) || !descriptor) return -1;
    // Every visited entry of a real image is 4 bytes of its own, so a walk
    // longer than the image is large is made of tables that repeat.
    uint32_t budget = view->imageSize / 4;
    for (;; descriptor += DescriptorSize) {
        uint32_t entry;
        if (!ImageRead32(view, descriptor, &entry)) return -1;
        if (!entry) return 1;
        for (;; entry += 4) {
            uint32_t value;
            // The bounds test comes before the read, and the budget is spent only after a read
            // succeeds: with a SizeOfImage of 4096 the budget is 1024, so the 1025th readable
            // entry gives -1.
            if (entry > UINT32_MAX - 3 || !ImageRead32(view, entry, &value) || budget-- == 0) return -1;
            if (!value) break;
            if (!visit(context, view, descriptor, value)) return 1;
        }
        // This is tested before the step, so the next descriptor's RVA cannot wrap to the image
        // start.
        if (descriptor > UINT32_MAX - DescriptorSize) return -1;
    }
}

struct NameSearch {
    const char* function;
    int result;
};

static bool CompareName(void* context, ImageView* view, uint32_t, uint32_t entry)
{
    NameSearch* search = (NameSearch*)context;
    // Ordinal imports have no name to compare; the walk goes on.
    if (entry & OrdinalFlag) return true;
    // The name starts after the 2-byte hint, and entry + 2 must not wrap.
    int equal = entry > UINT32_MAX - 2 ? -1 : ImageNameEquals(view, entry + 2, search->function);
    if (equal < 0) search->result = -1;
    else if (equal && search->result == 0) search->result = 1;
    // Returning false stops the walk with 1, which is why a read failure must be kept in result. A
    // match keeps the walk going so that a later broken entry can still turn the answer into -1.
    return equal >= 0;
}

int ImportsByName(ImageView* view, const char* function)
{
    NameSearch search = {function, 0};
    int walk = WalkImportNames(view, CompareName, &search);
    return walk < 0 ? -1 : search.result;
}

bool ListImportedLibraries(ImageView* view, ImportedLibrary found, void* context)
{
    uint32_t descriptor;
    if (!ImageDirectory(view, ImportDirectory, &descriptor)) return false;
    // Unlike WalkImportNames, an image without imports lists nothing and succeeds.
    if (!descriptor) return true;
    for (;; descriptor += DescriptorSize) {
        uint32_t nameRva;
        char name[260];
        // The library name's RVA is at offset 12 of each 20-byte descriptor.
        if (descriptor > UINT32_MAX - DescriptorSize || !ImageRead32(view, descriptor + LibraryNameAt, &nameRva))
            return false;
        if (!nameRva) return true;
        // A name that does not fit the 260 bytes counts as a broken table.
        if (!ImageName(view, nameRva, name, sizeof name)) return false;
        if (!found(context, name)) return true;
    }
}
