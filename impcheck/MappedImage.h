// An ImageView of a module mapped in this process, each read bounded by what
// the system says can be read there.
#pragma once
#include "ImageView.h"

bool OpenMappedImage(ImageView* view, const void* base);
