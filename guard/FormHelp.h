// The help window.
#pragma once
#include <windows.h>

void ShowFormHelp();
void CloseFormHelp();
