// Control ids of the guard's windows. The end-to-end test driver finds the
// controls through these ids, and scripts name them to guardpoke, so they
// are part of the guard's outside face. One table: the enum below and
// guardpoke's names both come from it.
#pragma once
#include "GuardContract.h"   // the windows' classes and the main window's caption

#define GUARD_CONTROL_IDS(X) \
    /* FrmMain */ \
    X(IDC_TEXTRECORD, 1001) \
    X(IDC_FRAMESETTING, 1002) \
    X(IDC_CHECKAUTORUN, 1003) \
    X(IDC_CHECKREFRESH, 1004) \
    X(IDC_CHECKAUTOKILL, 1005) \
    X(IDC_COMMANDHISTORY, 1006) \
    X(IDC_COMMANDHELP, 1007) \
    X(IDC_COMMANDKILL, 1008) \
    X(IDC_COMMANDREFRESH, 1009) \
    X(IDC_COMMANDPROCESS, 1010) \
    X(IDC_COMMANDSTOP, 1011) \
    X(IDC_COMMANDSTART, 1012) \
    X(IDC_LISTVIEWMAIN, 1013) \
    X(IDC_LABELFIXDEL, 1014) \
    X(IDC_LABELAUTODEL, 1015) \
    X(IDC_LABELSHIT, 1016) \
    X(IDC_LABELALLPROCESS, 1017) \
    X(IDC_LABELCOPYRIGHT, 1018) \
    X(IDC_LABELENAME, 1019) \
    X(IDC_LABELNAME, 1020) \
    X(IDC_COMMANDTRUST, 1021) \
    X(IDC_LABELSHIELD, 1022) \
    /* FrmWarn */ \
    X(IDC_LISTVIEWWARN, 2001) \
    X(IDC_WARN_COMMANDSAVE, 2002) \
    X(IDC_WARN_COMMANDVIEW, 2003) \
    X(IDC_WARN_TRUSTONCE, 2004) \
    X(IDC_WARN_TRUSTALWAYS, 2005) \
    /* FrmModule */ \
    X(IDC_IMAGE1, 3001) \
    X(IDC_MODULE_LABELNAME, 3002) \
    X(IDC_LISTVIEWMODULE, 3003) \
    X(IDC_COMMANDCHECK, 3004) \
    X(IDC_MODULE_COMMANDSAVE, 3005) \
    X(IDC_MODULE_COMMANDVIEW, 3006) \
    X(IDC_COMMANDDLL, 3007) \
    /* FormHelp */ \
    X(IDC_LABELHELP, 4001) \
    X(IDC_COMMANDOK, 4002) \
    /* FrmTrust */ \
    X(IDC_TRUST_LABELTITLE, 5001) \
    X(IDC_TRUST_LABELSTATE, 5002) \
    X(IDC_LISTVIEWTRUST, 5003) \
    X(IDC_TRUST_COMMANDADD, 5004) \
    X(IDC_TRUST_COMMANDREMOVE, 5005) \
    X(IDC_TRUST_COMMANDCONFIRM, 5006) \
    X(IDC_TRUST_COMMANDRESTORE, 5007)

#define GUARD_CONTROL_ID_VALUE(name, value) name = value,
enum GuardControlId : int { GUARD_CONTROL_IDS(GUARD_CONTROL_ID_VALUE) };
#undef GUARD_CONTROL_ID_VALUE

// The main window's refresh timer.
#define IDT_TIMERREFRESH 1
