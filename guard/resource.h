// Resource ids of the pictures and the manifest.
#pragma once
#define IDI_TAVRIN        1   // window and tray icon (32 x 32 and 16 x 16)
#define IDI_MODULE        2   // analysis window icon and its Image1
#define IDI_HELP          3   // help window icon
#define IDI_BTN_START     10
#define IDI_BTN_STOP      11
#define IDI_BTN_PROCESS   12
#define IDI_BTN_REFRESH   13
#define IDI_BTN_KILL      14
#define IDI_BTN_HELP      15
#define IDI_BTN_HISTORY   16
#define IDI_BTN_CHECK     17
#define IDI_BTN_EXPORT    18
#define IDI_BTN_VIEW      19
#define IDI_BTN_DLL       20
#define IDB_MAIN_BG       100 // 516 x 399
#define IDB_WARN_BG       101 // 462 x 351
#define IDB_MODULE_BG     102 // 584 x 453
#define IDB_WARN_LIST     103 // two 16 x 16 images, mask #C0C0C0
#define IDB_MODULE_LIST   104 // two 16 x 16 images, mask #C0C0C0
#define IDC_LINK_CURSOR   200 // cursor over the maker's line
