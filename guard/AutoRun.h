// Registration to be started by the system at every logon.
#pragma once

// Writes the value "Tavrin" under the machine-wide Run key: the quoted path
// of Tavrin.exe in the program directory. Results are not looked at; without
// the right to write there the value is simply not written.
void RegisterAutoRun();
