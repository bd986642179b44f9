// Writes the hand-made images of pe_image.h to files.
#pragma once
#include "pe_image.h"
#include <windows.h>

// Writes the image to path; its preferred base is base (64 KB aligned).
bool WritePeImage(const std::string& path, const ImageLayout& layout, DWORD base);

std::string TempDir();
