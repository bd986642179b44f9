// Which messages the guard's windows obey. A program may post any message
// to the guard's thread and its windows, and send any to its windows; the
// guard obeys only its user and itself:
// - a WM_COMMAND, WM_NOTIFY, BM_CLICK or WM_CONTEXTMENU that was posted,
//   or sent from another thread, is dropped (the windows' own controls send theirs from
//   the window's own thread);
// - so is a WM_SYSCOMMAND, except SC_CLOSE (which only asks the user) and
//   SC_MINIMIZE, SC_RESTORE and SC_MOVE (which only move the window: the
//   shell sends them, and the system menu posts them);
// - a WM_TIMER or WM_SYSTIMER with a callback: the guard sets none, and
//   dispatching one calls whatever address it carries;
// - a message posted to the thread itself: the guard's own is only its
//   WM_QUIT once the main window has gone;
// - a key or mouse-button message (client or non-client) that did not come
//   from the keyboard or the mouse: a button clicks itself from the window's
//   own thread when it is pressed and let go, so posted presses would
//   click it, and releases with no press of the user's before them would
//   open the system menu (whose loop holds the thread); and a character
//   that does not follow the key press it was translated from.
#pragma once
#include <windows.h>

// For the message loops: whether a message taken off the queue is dropped
// (main: the guard's main window).
bool DropsPostedMessage(const MSG& msg, HWND main);
// For a window procedure: whether the message it is handling is an order
// sent from another thread.
bool IsForeignOrder(UINT message, WPARAM wParam);
// Drops the same messages in every loop of the calling thread, the system's
// modal loops (message boxes, menus) too; the main window given.
void GuardThreadMessages(HWND main);
