// Bounds-checked reads from a module mapped as an image in this process.
// Every read is tested against SizeOfImage and against what the system
// really lets us read, so that broken or hostile headers give "no data"
// instead of an access violation (MinGW has no structured exception
// handling to catch one).
#pragma once
#include <windows.h>

struct ImageView {
    const BYTE* base;
    DWORD size;            // SizeOfImage, 0 when the headers are not sane
    const BYTE* readFrom;  // last region known to be readable
    const BYTE* readTo;
};

// Validates the DOS and PE headers at base; false when they do not hold.
bool OpenImageView(ImageView* view, const void* base);

// The address of length bytes at rva, or NULL when any of them lies outside
// the image or in memory that cannot be read.
const void* ImageAt(ImageView* view, DWORD rva, DWORD length);

// The RVA of a data directory, 0 when the image has none.
DWORD ImageDirectory(ImageView* view, int index);

// Compares the NUL-terminated string at rva with text, ignoring the case of
// ASCII letters: 1 equal, 0 different, -1 when the comparison would have to
// read beyond the image.
int ImageNameEquals(ImageView* view, DWORD rva, const char* text);
