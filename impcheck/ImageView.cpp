#include "ImageView.h"
#include <string.h>

// Offsets into the headers of a 32-bit PE image.
static const uint32_t DosMagic = 0x5A4D, LfanewAt = 0x3C;
static const uint32_t PeSignature = 0x00004550, Pe32Magic = 0x10B;
static const uint32_t SectionCountAt = 6, OptionalSizeAt = 20, OptionalAt = 24;
static const uint32_t SizeOfImageAt = OptionalAt + 56, SizeOfHeadersAt = OptionalAt + 60;
static const uint32_t DirectoryCountAt = OptionalAt + 92, DirectoriesAt = OptionalAt + 96;
static const uint32_t SectionHeaderSize = 40;

// True when [p, p + length) can be read; ranges found readable are
// remembered, so a walk asks the query about once per region.
static bool CanRead(ImageView* view, const uint8_t* p, uint32_t length)
{
    const uint8_t* end = p + length;
    while (p < end) {
        if (p >= view->readFrom && p < view->readTo) {
            p = view->readTo;
            continue;
        }
        const uint8_t *from, *to;
        if (!view->readable(view->context, p, &from, &to) || !(from <= p && p < to)) return false;
        view->readFrom = from;
        view->readTo = to;
    }
    return true;
}

// length bytes at offset from the base, as they lie (headers of either form).
static const uint8_t* Raw(ImageView* view, uint32_t offset, uint32_t length)
{
    if ((uint64_t)offset + length > view->size) return NULL;
    const uint8_t* p = view->base + offset;
    return CanRead(view, p, length) ? p : NULL;
}

static bool Raw32(ImageView* view, uint32_t offset, uint32_t* value)
{
    const uint8_t* p = Raw(view, offset, 4);
    if (p) memcpy(value, p, 4);
    return p != NULL;
}

static bool Raw16(ImageView* view, uint32_t offset, uint32_t* value)
{
    const uint8_t* p = Raw(view, offset, 2);
    if (p) *value = (uint32_t)(p[0] | p[1] << 8);
    return p != NULL;
}

static bool Disjoint(ImageView* view);

bool OpenImageView(ImageView* view, const void* base, uint32_t size, ImageForm form, ReadableQuery readable,
                   void* context)
{
    *view = ImageView();
    view->base = (const uint8_t*)base;
    view->size = size;
    view->form = form;
    view->readable = readable;
    view->context = context;
    if (!base) return false;
    // The PE headers may overlap the DOS header (e_lfanew below 64): the
    // loader maps such images, and every field is read through the bounds.
    uint32_t magic, nt, signature, optionalMagic, optionalSize, sections, image, headers;
    if (!Raw16(view, 0, &magic) || magic != DosMagic) return false;
    if (!Raw32(view, LfanewAt, &nt)) return false;
    if (!Raw32(view, nt, &signature) || signature != PeSignature) return false;
    if (!Raw16(view, nt + OptionalAt, &optionalMagic) || optionalMagic != Pe32Magic) return false;
    if (!Raw16(view, nt + SectionCountAt, &sections) || !Raw16(view, nt + OptionalSizeAt, &optionalSize)) return false;
    if (!Raw32(view, nt + SizeOfImageAt, &image) || !Raw32(view, nt + SizeOfHeadersAt, &headers)) return false;
    if (!Raw(view, nt, DirectoriesAt)) return false;
    view->ntHeaders = nt;
    view->sectionTable = nt + OptionalAt + optionalSize;
    view->sections = sections;
    view->headersSize = headers;
    view->imageSize = image;
    if (form == ImageForm::Mapped) {
        if (image < nt + DirectoriesAt) return false;
        if (image < view->size) view->size = image;
    } else {
        // The loader finds the section table within the headers.
        uint64_t tableEnd = (uint64_t)view->sectionTable + (uint64_t)sections * SectionHeaderSize;
        if (tableEnd > headers || !Raw(view, view->sectionTable, (uint32_t)(tableEnd - view->sectionTable)))
            return false;
        view->disjoint = Disjoint(view);
    }
    return true;
}

// Where a section lies: [address, address + extent) in the image, of which
// the first data bytes come from the file at rawAt (rawSize bytes there).
struct Section {
    uint32_t address, extent, data, rawAt, rawSize;
};

static Section SectionAt(ImageView* view, uint32_t index)
{
    uint32_t header = view->sectionTable + index * SectionHeaderSize, virtualSize = 0;
    Section s = {0, 0, 0, 0, 0};
    // The table was found readable when the view was opened.
    Raw32(view, header + 8, &virtualSize);
    Raw32(view, header + 12, &s.address);
    Raw32(view, header + 16, &s.rawSize);
    Raw32(view, header + 20, &s.rawAt);
    s.data = virtualSize && virtualSize < s.rawSize ? virtualSize : s.rawSize;
    s.extent = virtualSize > s.data ? virtualSize : s.data;
    return s;
}

static bool Holds(const Section& s, uint32_t rva) { return rva >= s.address && rva - s.address < s.extent; }

// Whether no two sections overlap: then the section of the last read is
// asked first. Tables longer than the loader takes are not looked at.
static bool Disjoint(ImageView* view)
{
    if (view->sections > 96) return false;
    for (uint32_t i = 0; i < view->sections; ++i) {
        Section a = SectionAt(view, i);
        for (uint32_t j = i + 1; j < view->sections; ++j) {
            Section b = SectionAt(view, j);
            if (a.extent && b.extent && (Holds(a, b.address) || Holds(b, a.address))) return false;
        }
    }
    return true;
}

static bool Place(const Section& s, uint32_t rva, uint32_t length, uint32_t* offset)
{
    // What a section leaves beyond its data in the file is zeros, not the file.
    if ((uint64_t)rva + length > (uint64_t)s.address + s.data) return false;
    // Data that would start past 4 GB is in no file (not wrapped to its start).
    uint64_t at = (uint64_t)s.rawAt + (rva - s.address);
    if (at > UINT32_MAX || at + length > (uint64_t)s.rawAt + s.rawSize) return false;
    *offset = (uint32_t)at;
    return true;
}

// The file offset of [rva, rva + length) when it lies within the headers or
// within one section's data in the file. Where sections overlap, the first
// in the table that holds rva is the one the loader put there.
static bool FileOffset(ImageView* view, uint32_t rva, uint32_t length, uint32_t* offset)
{
    if (view->lastSection) {
        Section s = SectionAt(view, view->lastSection - 1);
        if (Holds(s, rva)) return Place(s, rva, length, offset);
    }
    for (uint32_t i = 0; i < view->sections; ++i) {
        Section s = SectionAt(view, i);
        if (!Holds(s, rva)) continue;
        if (view->disjoint) view->lastSection = i + 1;
        return Place(s, rva, length, offset);
    }
    if ((uint64_t)rva + length > view->headersSize) return false;
    *offset = rva;
    return true;
}

const uint8_t* ImageAt(ImageView* view, uint32_t rva, uint32_t length)
{
    uint32_t offset = rva;
    if (view->form == ImageForm::File && !FileOffset(view, rva, length, &offset)) return NULL;
    return Raw(view, offset, length);
}

bool ImageRead32(ImageView* view, uint32_t rva, uint32_t* value)
{
    const uint8_t* p = ImageAt(view, rva, 4);
    if (p) memcpy(value, p, 4);
    return p != NULL;
}

bool ImageDirectory(ImageView* view, int index, uint32_t* rva)
{
    uint32_t count;
    *rva = 0;
    // The count was found readable when the view was opened; the entries
    // after it may lie beyond the end of a file.
    if (index < 0 || !Raw32(view, view->ntHeaders + DirectoryCountAt, &count) || (uint32_t)index >= count) return true;
    return Raw32(view, view->ntHeaders + DirectoriesAt + (uint32_t)index * 8, rva);
}

static char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

int ImageNameEquals(ImageView* view, uint32_t rva, const char* text)
{
    for (uint32_t i = 0;; ++i) {
        const uint8_t* c = rva + i < rva ? NULL : ImageAt(view, rva + i, 1);
        if (!c) return -1;
        if (Lower((char)*c) != Lower(text[i])) return 0;
        if (!*c) return 1;
    }
}

bool ImageName(ImageView* view, uint32_t rva, char* out, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        uint64_t at = (uint64_t)rva + i;
        const uint8_t* c = at > UINT32_MAX ? NULL : ImageAt(view, (uint32_t)at, 1);
        if (!c) return false;
        out[i] = (char)*c;
        if (!*c) return true;
    }
    out[size - 1] = 0;
    return false;
}

// Everything from the address to the buffer's end (the context) can be read.
static bool BufferReadable(void* end, const uint8_t* address, const uint8_t** from, const uint8_t** to)
{
    *from = address;
    *to = (const uint8_t*)end;
    return true;
}

bool OpenImageBuffer(ImageView* view, const void* data, uint32_t size, ImageForm form)
{
    return OpenImageView(view, data, size, form, BufferReadable, (void*)((const uint8_t*)data + size));
}
