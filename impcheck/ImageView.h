// Bounds-checked reads of a 32-bit PE image, either as the loader maps it
// (offsets are RVAs from the base) or as it lies in its file (RVAs go through
// the section table). Every read is tested against the image's extent and
// against a query that says which memory can really be read, so that broken
// or hostile headers give "no data" instead of an access violation (MinGW has
// no structured exception handling to catch one). Needs nothing of Windows:
// the host build runs it under the sanitizers and a fuzzer.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Tells whether the byte at address can be read; when it can, sets [*from,
// *to) to the readable memory around it (at least that one byte).
typedef bool (*ReadableQuery)(void* context, const uint8_t* address, const uint8_t** from, const uint8_t** to);

enum class ImageForm { Mapped, File };

struct ImageView {
    const uint8_t* base;
    uint32_t size;       // bytes from base that belong to the image
    uint32_t imageSize;  // SizeOfImage
    ImageForm form;
    uint32_t ntHeaders;     // e_lfanew
    uint32_t sectionTable;  // offset of the first section header
    uint32_t sections;      // number of section headers
    uint32_t headersSize;   // SizeOfHeaders
    bool disjoint;          // no two sections overlap
    uint32_t lastSection;   // 1 + the section of the last read of a file, 0 none
    ReadableQuery readable;
    void* context;
    const uint8_t* readFrom;  // last range known to be readable
    const uint8_t* readTo;
};

// Checks the DOS and PE headers of the image at base, of which at most size
// bytes may be read (a mapped image is further bounded by its SizeOfImage);
// false when they do not hold or the image is not a 32-bit one.
bool OpenImageView(ImageView* view, const void* base, uint32_t size, ImageForm form, ReadableQuery readable,
                   void* context);

// Where the length bytes at rva lie, or NULL when any of them is outside the
// image, outside one section of the file, or in memory that cannot be read.
const uint8_t* ImageAt(ImageView* view, uint32_t rva, uint32_t length);

// The 32-bit value at rva, false when it cannot be read.
bool ImageRead32(ImageView* view, uint32_t rva, uint32_t* value);

// The RVA of a data directory in *rva, 0 when the image has none; false when
// its entry cannot be read (a file that ends inside it: the loader reads
// zeros there, or refuses the file, but never "none").
bool ImageDirectory(ImageView* view, int index, uint32_t* rva);

// Compares the NUL-terminated string at rva with text, ignoring the case of
// ASCII letters: 1 equal, 0 different, -1 when the comparison would have to
// read beyond the image.
int ImageNameEquals(ImageView* view, uint32_t rva, const char* text);

// Copies the NUL-terminated string at rva into out (size bytes, size > 0);
// false when it cannot be read or does not fit.
bool ImageName(ImageView* view, uint32_t rva, char* out, size_t size);

// A view of an image held whole in a buffer of size bytes.
bool OpenImageBuffer(ImageView* view, const void* data, uint32_t size, ImageForm form);
