// Control ids of the guard's windows. The end-to-end test driver finds the
// controls through these ids, so they are part of the guard's outside face.
#pragma once

// FrmMain
#define IDC_TEXTRECORD        1001
#define IDC_FRAMESETTING      1002
#define IDC_CHECKAUTORUN      1003
#define IDC_CHECKREFRESH      1004
#define IDC_CHECKAUTOKILL     1005
#define IDC_COMMANDHISTORY    1006
#define IDC_COMMANDHELP       1007
#define IDC_COMMANDKILL       1008
#define IDC_COMMANDREFRESH    1009
#define IDC_COMMANDPROCESS    1010
#define IDC_COMMANDSTOP       1011
#define IDC_COMMANDSTART      1012
#define IDC_LISTVIEWMAIN      1013
#define IDC_LABELFIXDEL       1014
#define IDC_LABELAUTODEL      1015
#define IDC_LABELSHIT         1016
#define IDC_LABELALLPROCESS   1017
#define IDC_LABELCOPYRIGHT    1018
#define IDC_LABELENAME        1019
#define IDC_LABELNAME         1020
#define IDT_TIMERREFRESH      1

// FrmWarn
#define IDC_LISTVIEWWARN      2001
#define IDC_WARN_COMMANDSAVE  2002
#define IDC_WARN_COMMANDVIEW  2003

// FrmModule
#define IDC_IMAGE1            3001
#define IDC_MODULE_LABELNAME  3002
#define IDC_LISTVIEWMODULE    3003
#define IDC_COMMANDCHECK      3004
#define IDC_MODULE_COMMANDSAVE 3005
#define IDC_MODULE_COMMANDVIEW 3006
#define IDC_COMMANDDLL        3007

// FormHelp
#define IDC_LABELHELP         4001
#define IDC_COMMANDOK         4002

// Window classes, so that tests can tell the guard's windows apart.
#define FRMMAIN_CLASS   "TavrinFrmMain"
#define FRMWARN_CLASS   "TavrinFrmWarn"
#define FRMMODULE_CLASS "TavrinFrmModule"
#define FORMHELP_CLASS  "TavrinFormHelp"
