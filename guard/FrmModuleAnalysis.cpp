// The smart analysis: every DLL or EXE row's module is examined by impcheck
// and marked dangerous when it imports FindWindowA by name.
#include "ControlIds.h"
#include "Controls.h"
#include "FrmModule.h"
#include "Libraries.h"
#include "ModuleCheck.h"
#include "Shared.h"
#include <commctrl.h>

#define DANGER_STYLE (MODULE_ROW_COLOURED | MODULE_ROW_BOLD | RGB(0xFF, 0x00, 0x00))
#define HOOK_LIBRARY_STYLE (MODULE_ROW_COLOURED | RGB(0x00, 0x00, 0x00))
#define WARNING_TRIANGLE 0
#define GEAR_DOCUMENT 1

// impcheck could not be bound: said once per run; the rows keep what they show.
static void TellCheckMissing(HWND window)
{
    MessageBoxA(window, "找不到 impcheck.dll 或其中的函数 Check，无法检查模块的导入表。\r\n本次分析不会标记任何模块。",
                "Tavrin", MB_OK | MB_ICONWARNING);
}

// A run works on the rows of one listing: the rows of the module list while
// its listing stamp stays what it was at the start. Closing the window or
// opening it again for another process changes the stamp; the run then
// stops and says nothing.
void CommandCheckClick()
{
    HWND window = FrmModuleWindowIfOpen();
    if (!window) return;
    EnableWindow(GetDlgItem(window, IDC_COMMANDCHECK), FALSE);
    unsigned stamp = ModuleListingStamp();
    int n = ModuleRowCount();
    bool told = false, abandoned = false;
    for (int i = 0; i < n && !abandoned; ++i) {
        PumpMessages();
        if (ModuleListingStamp() != stamp) {
            abandoned = true;
            break;
        }
        HWND list = ModuleListView();
        char listed[MAX_PATH + 1], name[MAX_PATH + 1], path[MAX_PATH + 2];
        GetListCell(list, i, 1, listed, sizeof listed);
        GetListCell(list, i, 2, path, sizeof path);
        TrimBlanks(listed, name, sizeof name);
        TrimBlanks(path, path, sizeof path);
        if (IsExaminedName(listed)) {
            CheckRoutine check = BindCheck();
            if (check) {
                if (ExamineModule(check, name, path) == 1) MarkModuleRow(list, i, "危险", WARNING_TRIANGLE, DANGER_STYLE);
                else MarkModuleRow(list, i, "安全", GEAR_DOCUMENT, -1);
            } else if (!told) {
                told = true;
                TellCheckMissing(FrmModuleWindowIfOpen());
                if (ModuleListingStamp() != stamp) abandoned = true;
            }
        } else {
            SetListCell(list, i, 3, "安全");
        }
        if (!abandoned && IsHookLibraryName(listed)) MarkModuleRow(list, i, "安全", I_IMAGENONE, HOOK_LIBRARY_STYLE);
    }
    if (!abandoned) {
        MessageBoxA(FrmModuleWindowIfOpen(), "分析完成!\r\n分析结果中标记的Dll具有盗号程序特征!", "Tavrin",
                    MB_OK | MB_ICONINFORMATION);
    }
    if (FrmModuleWindowIfOpen() == window) EnableWindow(GetDlgItem(window, IDC_COMMANDCHECK), TRUE);
}
