// The import directory of a 32-bit PE image, read through an ImageView.
#pragma once
#include "ImageView.h"

// Called for each entry of an import name table: the RVA of its descriptor
// and the entry's value (bit 31 set: an import by ordinal; else the RVA of a
// 16-bit hint and the NUL-terminated name). Returns false to stop the walk.
typedef bool (*ImportEntryVisit)(void* context, ImageView* view, uint32_t descriptor, uint32_t entry);

// Visits the import descriptors up to the first whose name-table offset (its
// first field) is zero, and the entries of each name table up to its zero
// entry. 1 when the walk ended there (or visit stopped it), -1 when the
// tables are broken: an offset leads outside the image, or the walk is
// longer than an image of this size can hold without tables that repeat.
int WalkImportNames(ImageView* view, ImportEntryVisit visit, void* context);

// 1 when an entry names function by name (ASCII case ignored), 0 when none
// does, -1 when the tables are broken. Every entry is visited.
int ImportsByName(ImageView* view, const char* function);

// Gives found the name of each library the image imports from, in the order
// of its descriptors, up to the first descriptor without a library name;
// found returns false to stop. False when the tables are broken before then,
// or the import directory's own entry cannot be read.
typedef bool (*ImportedLibrary)(void* context, const char* name);
bool ListImportedLibraries(ImageView* view, ImportedLibrary found, void* context);
