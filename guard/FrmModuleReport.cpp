// The module report ProcessLog.txt.
#include "Controls.h"
#include "BoundedText.h"
#include "FrmModule.h"
#include "Shared.h"

// Follows the date and time on each export's header line.
static const char Hyphens[] = " -------------------------------------------------";

void CommandSaveClick()
{
    HWND window = FrmModuleWindowIfOpen();
    HWND list = ModuleListView();
    if (!window || !list) return;
    char path[MAX_PATH + 32];
    RecordFile("ProcessLog.txt", path, sizeof path);
    char date[80], time[80], line[1200];
    DateStamp(date, sizeof date);
    TimeStamp(time, sizeof time);
    FormatText(line, sizeof line, "%s   %s%s", date, time, Hyphens);
    // When RecordFile gave an empty path or the header cannot be written, no rows are written and
    // the error box is shown.
    bool ok = path[0] && AppendRecordLine(path, line);
    int n = ListRowCount(list);
    // Stops at the first failed write; lines already appended stay in the file.
    for (int i = 0; i < n && ok; ++i) {
        char cell[4][MAX_PATH + 2];
        // Four cells per row (number, name, path, safety), each written on one line separated by
        // two spaces.
        for (int c = 0; c < 4; ++c) GetListCell(list, i, c, cell[c], sizeof cell[c]);
        FormatText(line, sizeof line, "%s  %s  %s  %s", cell[0], cell[1], cell[2], cell[3]);
        ok = AppendRecordLine(path, line);
    }
    if (!ok) {
        FormatText(line, sizeof line, "无法写入记录文件：%s\r\n记录没有完整导出。", path);
        MessageBoxA(window, line, "错误", MB_OK | MB_ICONERROR);
        return;
    }
    FormatText(line, sizeof line, "记录已经导出到：%s", path);
    MessageBoxA(window, line, "成功", MB_OK | MB_ICONINFORMATION);
}
