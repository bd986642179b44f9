/*
 * Gathers, through the walker's callbacks, the libraries an image imports from, the names or
 * ordinals listed under each import descriptor, and ImportsByName's answer for FindWindowA, then
 * compares a file's findings with its loaded image's. FindImports runs the three queries in turn,
 * and a Collect record carries the current descriptor and a failure flag from one AddName call to
 * the next.
 */
#include "pe_findings.h"
#include "impcheck/ImportWalk.h"

struct Collect {
    PeFindings* findings;
    uint32_t descriptor;
    bool broken;
};

static bool AddLibrary(void* context, const char* name)
{
    ((PeFindings*)context)->libraries.push_back(name);
    return true;
}

static bool AddName(void* context, ImageView* view, uint32_t descriptor, uint32_t entry)
{
    Collect* c = (Collect*)context;
    // A new group opens on the first entry and whenever the descriptor changes, so consecutive
    // entries of one descriptor share a group.
    if (c->findings->names.empty() || descriptor != c->descriptor) c->findings->names.emplace_back();
    c->descriptor = descriptor;
    char name[512];
    if (entry & 0x80000000u) {
        c->findings->names.back().push_back("#" + std::to_string(entry & 0xFFFF));
    } else if (entry <= UINT32_MAX - 2 && ImageName(view, entry + 2, name, sizeof name)) {
        c->findings->names.back().push_back(name);
    } else {
        c->broken = true;
        return false;
    }
    return true;
}

PeFindings FindImports(ImageView* view)
{
    PeFindings f;
    f.librariesRead = ListImportedLibraries(view, AddLibrary, &f);
    Collect c = {&f, 0, false};
    f.walk = WalkImportNames(view, AddName, &c);
    // A name that could not be read marks the walk broken, whatever WalkImportNames returned.
    if (c.broken) f.walk = -1;
    f.findWindow = ImportsByName(view, "FindWindowA");
    return f;
}

const char* FileClaimNotInImage(const PeFindings& file, const PeFindings& image)
{
    if (file.walk == 1 && (image.walk != 1 || image.names != file.names))
        return "the name tables read from the file differ from the image's";
    if (file.findWindow >= 0 && image.findWindow != file.findWindow)
        return "FindWindowA from the file differs from the image's";
    if (file.librariesRead && (!image.librariesRead || image.libraries != file.libraries))
        return "the libraries read from the file differ from the image's";
    return NULL;
}
