// Bringing msgsentry into the running processes that lack it.
#pragma once

// Brings msgsentry into every running process of the user's session that
// does not have it yet: 32-bit ones by the guard, 64-bit ones through the
// companion.
void BringSentryIntoProcesses();
