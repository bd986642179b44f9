// The guard's own libraries, bound by name at their first call and kept
// loaded until the program ends.
#pragma once

// msgsentry.dll. A library or export that cannot be bound ends the program
// with a message that names it.
void SetHook();
void UnHook();
