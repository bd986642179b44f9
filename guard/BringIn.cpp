// STUB: stands in for the real BringIn.cpp until it is merged; the merge replaces this file.
#include "BringIn.h"

void BringSentryIntoProcesses() {}
