#include "FormHelp.h"

void ShowFormHelp() {}
void CloseFormHelp() {}
