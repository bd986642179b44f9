/*
 * Runs the process-analysis window: a module list filled from one process's module walk, plus
 * buttons that start the smart analysis, export the rows, and open the record file or the DLL list
 * in Notepad. Only one window exists at a time. ModuleWindow is set at WM_CREATE and cleared at
 * WM_DESTROY, and the accessors return NULL rather than create the window. ListingStamp ties any
 * work that pumps messages to one listing: clearing the rows or destroying the window bumps it,
 * and a run that captured an older value stops. Each row's lParam carries the colour and weight
 * that custom draw gives its first column.
 */
#include "FrmModule.h"
#include "ControlIds.h"
#include "Controls.h"
#include "MessageGate.h"
#include "ProcessModules.h"
#include "Shared.h"
#include "resource.h"
#include <commctrl.h>

#define WHITE RGB(0xFF, 0xFF, 0xFF)
// The colour that ImageList_LoadImageA treats as transparent in the list's bitmap.
#define MASK_COLOUR RGB(0xC0, 0xC0, 0xC0)

// The controls in the window's own order (twips).
static const ControlSpec Controls[] = {
    {IDC_IMAGE1, KindImage, "", 360, 240, 480, 480, FontDefault, COLOR_NONE, COLOR_NONE, IDI_MODULE, 0},
    {IDC_MODULE_LABELNAME, KindLabel, "Tavrin - 进程分析", 840, 360, 4650, 285, FontSong14Bold, COLOR_NONE, WHITE, 0,
     FlagAutoSize},
    // ImageModule serves every window made after this one: the list must not destroy it.
    {IDC_LISTVIEWMODULE, KindListView, "", 120, 960, 8535, 4455, FontDefault, COLOR_NONE, COLOR_NONE, 0,
     FlagSharedImages},
    {IDC_COMMANDCHECK, KindPictureButton, "智能分析", 240, 5640, 1095, 855, FontSong9, WHITE, COLOR_NONE, IDI_BTN_CHECK,
     0},
    {IDC_MODULE_COMMANDSAVE, KindPictureButton, "导出记录", 1440, 5640, 1095, 855, FontSong9, WHITE, COLOR_NONE,
     IDI_BTN_EXPORT, 0},
    {IDC_MODULE_COMMANDVIEW, KindPictureButton, "查看记录", 2640, 5640, 1095, 855, FontSong9, WHITE, COLOR_NONE,
     IDI_BTN_VIEW, 0},
    {IDC_COMMANDDLL, KindPictureButton, "常见DLL", 3840, 5640, 1095, 855, FontSong9, WHITE, COLOR_NONE, IDI_BTN_DLL, 0},
};
static const int ControlCount = sizeof Controls / sizeof Controls[0];

// Set during WM_CREATE, before the controls exist, and cleared only by the destroy of that same
// window.
static HWND ModuleWindow;
static HBITMAP Background;
// Loaded by the first SetUpModuleList and handed to every later window's list; nothing here frees
// it.
static HIMAGELIST ImageModule;
// Made once from the FontDefault font with bold weight; DrawModuleRow selects it for bold rows.
static HFONT BoldFont;
// Only equality matters, so wrapping is harmless. Example: a listing captures 4, ClearModuleList
// makes it 5, and the listing's next AppendModuleRow sees 5 != 4 and stops.
static unsigned ListingStamp;

HWND FrmModuleWindowIfOpen() { return ModuleWindow; }
HWND ModuleListView() { return ModuleWindow ? GetDlgItem(ModuleWindow, IDC_LISTVIEWMODULE) : NULL; }
unsigned ModuleListingStamp() { return ListingStamp; }

void ClearModuleList()
{
    // Bumped before the rows go, so a listing or analysis that is pumping messages sees the change
    // on its next check.
    ++ListingStamp;
    HWND list = ModuleListView();
    if (list) SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
}

int ModuleRowCount()
{
    HWND list = ModuleListView();
    return list ? ListRowCount(list) : 0;
}

// One module row: the pending window events run first, so the window may
// have gone meanwhile, or been opened again for another listing, which
// cleared the rows: this listing then stops.
static bool AppendModuleRow(const ModuleRow* row, void* context)
{
    // The window can be destroyed inside this pump, so the list is looked up again only
    // afterwards.
    PumpMessages();
    HWND list = ModuleListView();
    // Returning false ends the module walk early.
    if (!list || ListingStamp != *(const unsigned*)context) return false;
    // The number goes in column 0 with no image; the new row is taken to be the last one when the
    // name and path are filled in.
    AppendListRow(list, row->number, I_IMAGENONE);
    int last = ListRowCount(list) - 1;
    SetListCell(list, last, 1, row->name);
    SetListCell(list, last, 2, row->path);
    return true;
}

void ListProcessModules(int processId, bool family9x)
{
    // Captured before the walk and passed by address, so every row compares against this listing's
    // value.
    unsigned stamp = ListingStamp;
    if (family9x) ListModules9x(processId, AppendModuleRow, &stamp);
    else ListModulesNT(processId, AppendModuleRow, &stamp);
}

void CloseFrmModule()
{
    // DestroyWindow runs WM_DESTROY, which clears ModuleWindow and bumps the stamp.
    if (ModuleWindow) DestroyWindow(ModuleWindow);
}

void MarkModuleRow(HWND list, int row, const char* safety, int image, LPARAM style)
{
    LVITEMA item = {};
    // A style of -1 leaves the row's lParam as it is; any other value replaces it. DANGER_STYLE,
    // for example, sets coloured, bold and red.
    item.mask = LVIF_IMAGE | (style != -1 ? LVIF_PARAM : 0);
    item.iItem = row;
    item.iImage = image;
    item.lParam = style;
    SendMessageA(list, LVM_SETITEMA, 0, (LPARAM)&item);
    SetListCell(list, row, 3, safety);
    // The row's own text may have changed colour or weight.
    SendMessageA(list, LVM_REDRAWITEMS, row, row);
}

// Column 1 of a row in its own colour and weight; the other columns plain.
static LRESULT DrawModuleRow(NMLVCUSTOMDRAW* draw)
{
    switch (draw->nmcd.dwDrawStage) {
    // Asks for a notification per item, and at item level per subitem, so only the subitem stage
    // sets colour and font.
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        LPARAM style = draw->nmcd.lItemlParam;
        HWND list = draw->nmcd.hdr.hwndFrom;
        // Only subitem 0, the number column, takes the row's own style.
        bool own = draw->iSubItem == 0;
        // Example: a lParam of MODULE_ROW_COLOURED|RGB(0,0,0) gives black text; without
        // MODULE_ROW_COLOURED the list's own text colour is used.
        draw->clrText = own && (style & MODULE_ROW_COLOURED) ? (COLORREF)(style & MODULE_ROW_COLOUR_MASK)
                                                              : (COLORREF)SendMessageA(list, LVM_GETTEXTCOLOR, 0, 0);
        HFONT font = own && (style & MODULE_ROW_BOLD) ? BoldFont : (HFONT)SendMessageA(list, WM_GETFONT, 0, 0);
        // A font is selected for every subitem, because the DC otherwise keeps the previous
        // subitem's bold font.
        SelectObject(draw->nmcd.hdc, font);
        // CDRF_NEWFONT makes the control use the font and colour just set.
        return CDRF_NEWFONT;
    }
    }
    return CDRF_DODEFAULT;
}

static void SetUpModuleList(HWND list)
{
    // The widths are given in HIMETRIC and converted to pixels.
    AddListColumn(list, 0, "NO.", HimetricToPixels(1235));
    AddListColumn(list, 1, "进程", HimetricToPixels(3175));
    AddListColumn(list, 2, "具体路径", HimetricToPixels(7056));
    AddListColumn(list, 3, "安全性", HimetricToPixels(2293));
    // Only the first window loads the image list.
    if (!ImageModule)
        ImageModule = ImageList_LoadImageA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDB_MODULE_LIST), 16, 0,
                                           MASK_COLOUR, IMAGE_BITMAP, LR_CREATEDIBSECTION);
    SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)ImageModule);
    if (!BoldFont) {
        LOGFONTA lf;
        GetObjectA(ControlFont(FontDefault), sizeof lf, &lf);
        lf.lfWeight = FW_BOLD;
        BoldFont = CreateFontIndirectA(&lf);
    }
}

static void OnCommand(int id)
{
    char path[MAX_PATH + 16];
    switch (id) {
    case IDC_COMMANDCHECK: CommandCheckClick(); break;
    case IDC_MODULE_COMMANDSAVE: CommandSaveClick(); break;
    case IDC_MODULE_COMMANDVIEW:
        // The same file that CommandSaveClick appends to.
        RecordFile("ProcessLog.txt", path, sizeof path);
        OpenInNotepad(ModuleWindow, path);
        break;
    case IDC_COMMANDDLL:
        ProgramFile("dll.txt", path, sizeof path);
        OpenInNotepad(ModuleWindow, path);
        break;
    }
}

static LRESULT CALLBACK FrmModuleProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Orders sent from other threads change nothing (posted ones never get here).
    if (IsForeignOrder(message, wParam)) return 0;
    LRESULT result;
    // The shared look handler takes its messages first; anything it handles never reaches the
    // switch.
    if (HandleLookMessage(hwnd, message, wParam, lParam, Background, Controls, ControlCount, &result)) return result;
    switch (message) {
    case WM_CREATE:
        // Set before CreateControls so that ModuleListView already works during creation.
        ModuleWindow = hwnd;
        CreateControls(hwnd, Controls, ControlCount);
        SetUpModuleList(GetDlgItem(hwnd, IDC_LISTVIEWMODULE));
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam));
        return 0;
    case WM_NOTIFY: {
        NMHDR* n = (NMHDR*)lParam;
        // Only the module list's custom draw is handled; other notifications go to DefWindowProcA.
        if (n->idFrom == IDC_LISTVIEWMODULE && n->code == NM_CUSTOMDRAW) return DrawModuleRow((NMLVCUSTOMDRAW*)lParam);
        break;
    }
    case WM_DESTROY:
        // Only the window recorded in ModuleWindow clears it and bumps the stamp, which ends any
        // listing or analysis run.
        if (ModuleWindow == hwnd) {
            ModuleWindow = NULL;
            ++ListingStamp;
        }
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

static HWND CreateFrmModule(HWND owner)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    // The class is registered and the background loaded until registration succeeds; a failed
    // registration is tried again on the next call.
    static bool registered;
    if (!registered) {
        Background =
            (HBITMAP)LoadImageA(instance, MAKEINTRESOURCEA(IDB_MODULE_BG), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FrmModuleProc;
        wc.hInstance = instance;
        wc.hIcon = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(IDI_MODULE), IMAGE_ICON, 32, 32, 0);
        wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
        wc.lpszClassName = FRMMODULE_CLASS;
        registered = RegisterClassExA(&wc) != 0;
    }
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    // The client area is given in twips; AdjustWindowRect grows it to the full window size.
    RECT r = {0, 0, TwipsToPixels(8760), TwipsToPixels(6795)};
    AdjustWindowRect(&r, style, FALSE);
    int width = r.right - r.left, height = r.bottom - r.top;
    POINT at = CentreOnOwner(owner, width, height);
    // Without WS_VISIBLE the window starts hidden. The window procedure records the handle, so the
    // return value is not needed.
    return CreateWindowExA(0, FRMMODULE_CLASS, "Tavrin", style, at.x, at.y, width, height, owner, NULL, instance, NULL);
}

HWND FrmModuleWindow(HWND owner)
{
    // Returns the handle WM_CREATE stored, or NULL when creation failed.
    if (!ModuleWindow) CreateFrmModule(owner);
    return ModuleWindow;
}
