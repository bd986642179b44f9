#include "AutoRun.h"

void RegisterAutoRun() {}
