#include "FrmWarn.h"

void AddHistoryEntry(const char* text, int icon) {}
void ShowFrmWarn() {}
void CloseFrmWarn() {}
