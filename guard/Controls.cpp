/*
 * Turns ControlSpec tables into child windows and gives them their look. Positions are converted
 * from twips at the screen DPI, and fonts and solid brushes are made once and kept in static
 * tables for the program's life. HandleLookMessage sends a window's erase, control-colour and
 * owner-draw messages to PaintBackground, ColorControl and DrawPictureButton. A picture button's
 * icon passes from CreateControls to DrawPictureButton through the button's GWLP_USERDATA. The
 * other helpers set label texts and repaint what lay behind them, drive report list views with
 * ANSI messages, run the thread's queue once, and place a window centred on its owner.
 */
#include "Controls.h"
#include "BoundedText.h"
#include <commctrl.h>

static HINSTANCE Instance() { return GetModuleHandleA(NULL); }

static int ScreenDpi()
{
    // The DPI is read once from the screen's device context and then kept. A reading of zero or
    // less falls back to 96, so the conversions never scale by zero; at 96 dpi,
    // TwipsToPixels(1440) = MulDiv(1440, 96, 1440) = 96.
    static int dpi;
    if (!dpi) {
        HDC dc = GetDC(NULL);
        dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(NULL, dc);
        if (dpi <= 0) dpi = 96;
    }
    return dpi;
}

// MulDiv rounds to the nearest pixel: 300 twips at 120 dpi gives 300 * 120 / 1440 = 25.
int TwipsToPixels(int twips) { return MulDiv(twips, ScreenDpi(), 1440); }
int HimetricToPixels(int himetric) { return MulDiv(himetric, ScreenDpi(), 2540); }

HFONT ControlFont(FontKind kind)
{
    // One font per FontKind, made on the first request and never deleted. kind indexes this
    // four-slot array directly, so it must be one of the enum's four values.
    static HFONT fonts[4];
    if (!fonts[kind]) {
        LOGFONTA lf = {};
        // Sizes are in tenths of a point. The height -points10 * dpi / 720 is negative so that it
        // sets the character height, not the cell height; at 96 dpi FontSong9 gives -12 pixels and
        // FontSong14Bold's 143 gives -19.
        int points10 = 90;
        lf.lfCharSet = GB2312_CHARSET;
        lf.lfWeight = FW_NORMAL;
        // Every kind starts as the Song face in the GB2312 set; only FontDefault switches to Arial
        // with DEFAULT_CHARSET.
        CopyText(lf.lfFaceName, sizeof lf.lfFaceName, "宋体");
        switch (kind) {
        case FontDefault: CopyText(lf.lfFaceName, sizeof lf.lfFaceName, "Arial"); lf.lfCharSet = DEFAULT_CHARSET; break;
        case FontSong9: break;
        case FontSong15Bold: points10 = 150; lf.lfWeight = FW_BOLD; break;
        case FontSong14Bold: points10 = 143; lf.lfWeight = FW_BOLD; break;
        }
        lf.lfHeight = -MulDiv(points10, ScreenDpi(), 720);
        fonts[kind] = CreateFontIndirectA(&lf);
    }
    return fonts[kind];
}

static HBRUSH SolidBrush(COLORREF color)
{
    // Up to eight colours get a brush each, kept for the program's life. Slots fill in order, so
    // reaching an empty slot means the colour is new; a ninth distinct colour gets the stock white
    // brush instead.
    static struct { COLORREF color; HBRUSH brush; } cache[8];
    for (auto& c : cache) {
        if (c.brush && c.color == color) return c.brush;
        if (!c.brush) { c.color = color; c.brush = CreateSolidBrush(color); return c.brush; }
    }
    return (HBRUSH)GetStockObject(WHITE_BRUSH);
}

static void ControlRect(const ControlSpec& s, RECT* r)
{
    // Right and bottom come from the converted width and height added to the converted position,
    // so each size is rounded once on its own.
    r->left = TwipsToPixels(s.left);
    r->top = TwipsToPixels(s.top);
    r->right = r->left + TwipsToPixels(s.width);
    r->bottom = r->top + TwipsToPixels(s.height);
}

static void FitLabelToText(HWND label)
{
    // Text past 511 bytes is cut before it is measured. The label's own font is selected into the
    // DC because the DC's default font would give the wrong extent.
    char text[512];
    GetWindowTextA(label, text, sizeof text);
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(label, WM_GETFONT, 0, 0));
    SIZE size = {};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, NULL, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Draws the control without visual styles, in the colours its parent gives
// it: a class list that names no class (" "; an empty string is refused by
// some uxtheme implementations, Wine's among them, which then leave the
// theme on and draw a group box caption in the theme's dark text colour).
static void DisableTheme(HWND control)
{
    // uxtheme is only looked up among modules already loaded, so when the process has not loaded
    // it the control keeps its styles.
    typedef HRESULT(WINAPI * SetWindowThemeFn)(HWND, LPCWSTR, LPCWSTR);
    HMODULE ux = GetModuleHandleA("uxtheme.dll");
    if (!ux) return;
    SetWindowThemeFn setTheme = (SetWindowThemeFn)(void*)GetProcAddress(ux, "SetWindowTheme");
    if (setTheme) setTheme(control, L" ", L" ");
}

void CreateControls(HWND parent, const ControlSpec* specs, int count)
{
    // Each spec becomes one child window with s.id as its control id, and GetDlgItem and FindSpec
    // later find it by that id.
    for (int i = 0; i < count; ++i) {
        const ControlSpec& s = specs[i];
        const char* cls = "STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
        DWORD exStyle = 0;
        switch (s.kind) {
        case KindLabel: style |= SS_LEFT | SS_NOPREFIX | (s.flags & FlagNotify ? SS_NOTIFY : 0); break;
        case KindText: cls = "EDIT"; style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL; break;
        case KindFrame: cls = "BUTTON"; style |= BS_GROUPBOX; break;
        case KindCheck: cls = "BUTTON"; style |= BS_AUTOCHECKBOX | WS_TABSTOP; break;
        case KindPictureButton: cls = "BUTTON"; style |= BS_OWNERDRAW | WS_TABSTOP; break;
        case KindButton: cls = "BUTTON"; style |= BS_PUSHBUTTON | WS_TABSTOP; break;
        case KindListView:
            cls = WC_LISTVIEWA;
            style |= LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP;
            if (s.flags & FlagSharedImages) style |= LVS_SHAREIMAGELISTS;
            exStyle = WS_EX_CLIENTEDGE;
            break;
        case KindImage: style |= SS_ICON | SS_REALSIZEIMAGE; break;
        }
        RECT r;
        ControlRect(s, &r);
        // An image control is made with no text; its icon arrives through STM_SETICON below.
        HWND h = CreateWindowExA(exStyle, cls, s.kind == KindImage ? NULL : s.text, style, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent, (HMENU)(INT_PTR)s.id, Instance(), NULL);
        SendMessageA(h, WM_SETFONT, (WPARAM)ControlFont(s.font), FALSE);
        if (s.picture) {
            // The icon is loaded shared at 32 x 32 from the program's resources. A picture button
            // keeps it in GWLP_USERDATA, where DrawPictureButton reads it.
            HANDLE icon = LoadImageA(Instance(), MAKEINTRESOURCEA(s.picture), IMAGE_ICON, 32, 32, LR_SHARED);
            if (s.kind == KindImage) SendMessageA(h, STM_SETICON, (WPARAM)icon, 0);
            else SetWindowLongPtrA(h, GWLP_USERDATA, (LONG_PTR)icon);
        }
        // Check boxes and frames lose their visual styles so that the colours ColorControl returns
        // for them take effect.
        if (s.kind == KindCheck || s.kind == KindFrame) DisableTheme(h);
        if (s.kind == KindCheck && (s.flags & FlagChecked)) SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
        if (s.kind == KindListView)
            SendMessageA(h, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        // A list view with a back colour uses it both for its background and behind item text.
        if (s.kind == KindListView && s.back != COLOR_NONE) {
            SendMessageA(h, LVM_SETBKCOLOR, 0, s.back);
            SendMessageA(h, LVM_SETTEXTBKCOLOR, 0, s.back);
        }
        if (s.flags & FlagAutoSize) FitLabelToText(h);
    }
    // Frames hold other controls: they go beneath them.
    for (int i = 0; i < count; ++i)
        if (specs[i].kind == KindFrame)
            SetWindowPos(GetDlgItem(parent, specs[i].id), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

const ControlSpec* FindSpec(const ControlSpec* specs, int count, int id)
{
    for (int i = 0; i < count; ++i)
        if (specs[i].id == id) return &specs[i];
    return NULL;
}

bool PaintBackground(HWND hwnd, HDC dc, HBITMAP picture, const ControlSpec* specs, int count)
{
    RECT client;
    GetClientRect(hwnd, &client);
    // The client area first gets the fixed blue fill, and then the picture is copied at its own
    // size to the top left, so any area past the bitmap stays blue. Frames with a back colour are
    // filled on top of both.
    FillRect(dc, &client, SolidBrush(RGB(0x1E, 0x4E, 0x9E)));
    if (picture) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, picture);
        BITMAP bm;
        GetObjectA(picture, sizeof bm, &bm);
        BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    for (int i = 0; i < count; ++i) {
        if (specs[i].kind != KindFrame || specs[i].back == COLOR_NONE) continue;
        RECT r;
        ControlRect(specs[i], &r);
        FillRect(dc, &r, SolidBrush(specs[i].back));
    }
    // True as WM_ERASEBKGND's result tells the system the background has been erased.
    return true;
}

bool ColorControl(const ControlSpec* specs, int count, HDC dc, HWND control, LRESULT* result)
{
    // A control whose id is in no spec returns false and keeps its default colours.
    const ControlSpec* s = FindSpec(specs, count, GetDlgCtrlID(control));
    if (!s) return false;
    if (s->fore != COLOR_NONE) SetTextColor(dc, s->fore);
    // With no back colour, text is drawn transparent and the null brush leaves the parent's
    // painted background showing. With one, the text background and the returned brush share that
    // cached colour.
    if (s->back == COLOR_NONE) {
        SetBkMode(dc, TRANSPARENT);
        *result = (LRESULT)GetStockObject(NULL_BRUSH);
    } else {
        SetBkColor(dc, s->back);
        *result = (LRESULT)SolidBrush(s->back);
    }
    return true;
}

bool HandleLookMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, HBITMAP picture,
                       const ControlSpec* specs, int count, LRESULT* result)
{
    switch (message) {
    case WM_ERASEBKGND:
        *result = PaintBackground(hwnd, (HDC)wParam, picture, specs, count);
        return true;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        return ColorControl(specs, count, (HDC)wParam, (HWND)lParam, result);
    // The result is set to TRUE before drawing, but when DrawPictureButton refuses an item that is
    // not a button, the message is reported as not handled.
    case WM_DRAWITEM:
        *result = TRUE;
        return DrawPictureButton((const DRAWITEMSTRUCT*)lParam);
    }
    return false;
}

bool DrawPictureButton(const DRAWITEMSTRUCT* item)
{
    if (item->CtlType != ODT_BUTTON) return false;
    HDC dc = item->hDC;
    RECT r = item->rcItem;
    bool pressed = (item->itemState & ODS_SELECTED) != 0;
    bool disabled = (item->itemState & ODS_DISABLED) != 0;
    FillRect(dc, &r, (HBRUSH)GetStockObject(WHITE_BRUSH));
    DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    int shift = pressed ? 1 : 0;
    char caption[64];
    GetWindowTextA(item->hwndItem, caption, sizeof caption);
    HGDIOBJ oldFont = SelectObject(dc, (HFONT)SendMessageA(item->hwndItem, WM_GETFONT, 0, 0));
    SIZE text = {};
    GetTextExtentPoint32A(dc, caption, lstrlenA(caption), &text);
    int width = r.right - r.left, height = r.bottom - r.top;
    // Icon, a 2-pixel gap and the caption are centred as one block, never nearer than 2 pixels to
    // the top. Height 60 and text height 12 give top = (60 - 32 - 2 - 12) / 2 = 7, with the
    // caption at 7 + 34 = 41. Pressed, everything moves one pixel right and down.
    int top = (height - 32 - 2 - text.cy) / 2;
    if (top < 2) top = 2;
    HICON icon = (HICON)GetWindowLongPtrA(item->hwndItem, GWLP_USERDATA);
    if (icon) {
        int x = r.left + (width - 32) / 2 + shift, y = r.top + top + shift;
        // A disabled button's icon is drawn greyed through DrawStateA.
        if (disabled) DrawStateA(dc, NULL, NULL, (LPARAM)icon, 0, x, y, 32, 32, DST_ICON | DSS_DISABLED);
        else DrawIconEx(dc, x, y, icon, 32, 32, 0, NULL, DI_NORMAL);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    RECT tr = {r.left + shift, r.top + top + 34 + shift, r.right + shift, r.bottom};
    DrawTextA(dc, caption, -1, &tr, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    // The focus rectangle sits 4 pixels inside the edge.
    if (item->itemState & ODS_FOCUS) {
        RECT fr = r;
        InflateRect(&fr, -4, -4);
        DrawFocusRect(dc, &fr);
    }
    return true;
}

void SetLabelTexts(HWND parent, const int* ids, const char* const* texts, int count)
{
    // behind gathers the parent-relative rectangles of every changed label, so that one
    // RedrawWindow covers them all.
    RECT behind = {};
    for (int i = 0; i < count; ++i) {
        HWND label = GetDlgItem(parent, ids[i]);
        char shown[256];
        // A label is skipped only when its whole text was read, that is under 255 bytes, and it
        // matches. A text that filled the buffer may be cut, so it is always rewritten.
        if (GetWindowTextA(label, shown, sizeof shown) < (int)sizeof shown - 1 && lstrcmpA(shown, texts[i]) == 0) continue;
        SetWindowTextA(label, texts[i]);
        RECT r;
        GetWindowRect(label, &r);
        // Converts both corners from screen coordinates to the parent's client area.
        MapWindowPoints(NULL, parent, (POINT*)&r, 2);
        UnionRect(&behind, &behind, &r);
    }
    // The background goes back at once; the labels' own texts paint at the next WM_PAINT.
    if (!IsRectEmpty(&behind))
        RedrawWindow(parent, &behind, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW | RDW_ALLCHILDREN);
}

void PumpMessages()
{
    MSG msg;
    // Dispatches everything queued for this thread without waiting. WM_QUIT is posted again and
    // ends the pass, so the thread's own message loop still receives it.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage((int)msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void AddListColumn(HWND list, int index, const char* header, int widthPixels)
{
    LVCOLUMNA c = {};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = (char*)header;
    c.cx = widthPixels;
    c.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, index, (LPARAM)&c);
}

int ListRowCount(HWND list) { return (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0); }

int AppendListRow(HWND list, const char* text, int image)
{
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    // The new row's index is the current count, so it goes last; the message returns the index it
    // was given, or -1.
    item.iItem = ListRowCount(list);
    item.pszText = (char*)text;
    // A negative image leaves the row without one.
    item.iImage = image < 0 ? I_IMAGENONE : image;
    return (int)SendMessageA(list, LVM_INSERTITEMA, 0, (LPARAM)&item);
}

void SetListCell(HWND list, int row, int column, const char* text)
{
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = (char*)text;
    SendMessageA(list, LVM_SETITEMTEXTA, row, (LPARAM)&item);
}

void GetListCell(HWND list, int row, int column, char* buffer, int size)
{
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = size;
    // The buffer is emptied first, so the caller has an empty text if the message writes nothing.
    buffer[0] = 0;
    SendMessageA(list, LVM_GETITEMTEXTA, row, (LPARAM)&item);
}

int SelectedListRow(HWND list)
{
    // Searching from -1 starts at the first row; the result is -1 when no row is selected.
    return (int)SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
}

void ClearListView(HWND list)
{
    // A state of zero under this mask, applied to index -1, which means every row, clears
    // selection and focus from all rows.
    LVITEMA item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
    SendMessageA(list, LVM_SETSELECTIONMARK, 0, -1);
    // Scrolls the first row into view when the list has rows.
    if (ListRowCount(list) > 0) SendMessageA(list, LVM_ENSUREVISIBLE, 0, FALSE);
}

POINT CentreOnOwner(HWND owner, int width, int height)
{
    // The area is the primary screen. With a screen of 1024 x 768, an owner at (900,0)-(1100,200)
    // and a window 300 x 200 wide and tall, the centre gives x = 850; 850 + 300 passes 1024, so x
    // = 724, and y = 0. Left and top are clamped last, so a window larger than the screen starts
    // at its left and top edges.
    RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT around = area;
    if (owner && !IsIconic(owner)) GetWindowRect(owner, &around);
    POINT p = {(around.left + around.right - width) / 2, (around.top + around.bottom - height) / 2};
    if (p.x + width > area.right) p.x = area.right - width;
    if (p.y + height > area.bottom) p.y = area.bottom - height;
    if (p.x < area.left) p.x = area.left;
    if (p.y < area.top) p.y = area.top;
    return p;
}
