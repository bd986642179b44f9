// The guard's decision on a program that reads the key state many times a
// second (RequestPoll): while a password entry is shielded, such a program
// is a keylogger polling the keys the user types. Nothing here touches a
// window; what happened goes to the event sink (Events.h).
#pragma once
#include <windows.h>
#include <stdint.h>

// Decides one report while protection is on: `rate` the calls a second
// the sender's msgsentry counted; sender and process as the pipe named and
// opened it (the decision takes the handle over); name: the sender's name
// as the process list shows it. Nothing is done while no entry is
// shielded, for the box's own program, a part of the guard or a trusted
// program; otherwise the sender is named once per entry (an alert), never
// ended: games and hot-key tools poll the keys too, and the shield keeps
// the entry's keys from it.
void DecidePoll(uint32_t rate, DWORD sender, HANDLE process, const char* name);
