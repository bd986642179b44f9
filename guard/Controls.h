// Windows built from control tables: positions in twips, fonts, colours,
// transparent labels over a background picture and owner-drawn picture
// buttons. Every window of the guard describes its controls with one
// ControlSpec array and lets these helpers create, colour and draw them.
#pragma once
#include <windows.h>

enum ControlKind {
    KindLabel,          // transparent static text
    KindText,           // multi-line text box
    KindFrame,          // group box with a filled background
    KindCheck,          // check box
    KindPictureButton,  // white face, 32 x 32 picture above the caption
    KindButton,         // plain push button
    KindListView,       // report-style list view
    KindImage,          // 32 x 32 icon
};

enum FontKind { FontDefault, FontSong9, FontSong15Bold, FontSong14Bold };

#define COLOR_NONE ((COLORREF)-1)

enum ControlFlags {
    FlagAutoSize = 1,   // the label sizes itself to its text
    FlagNotify = 2,     // the label reports clicks
    FlagChecked = 4,    // check box checked when created
    FlagSharedImages = 8,  // the list view leaves its image lists alone when it goes
};

struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;
    int left, top, width, height;   // twips, in the window's client area
    FontKind font;
    COLORREF back, fore;            // COLOR_NONE: transparent / default
    int picture;                    // icon resource for picture buttons and images
    int flags;
};

// Twips (1440 per logical inch) and HIMETRIC (2540 per inch) to pixels at the screen's DPI.
int TwipsToPixels(int twips);
int HimetricToPixels(int himetric);

HFONT ControlFont(FontKind kind);
void CreateControls(HWND parent, const ControlSpec* specs, int count);
const ControlSpec* FindSpec(const ControlSpec* specs, int count, int id);

// The look of a table-built window: background picture and frames, control
// colours and picture buttons. True, with the result, when it handled the message.
bool HandleLookMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, HBITMAP picture,
                       const ControlSpec* specs, int count, LRESULT* result);

// Window procedure helpers; each returns true when it handled the message.
bool PaintBackground(HWND hwnd, HDC dc, HBITMAP picture, const ControlSpec* specs, int count);
bool ColorControl(const ControlSpec* specs, int count, HDC dc, HWND control, LRESULT* result);
bool DrawPictureButton(const DRAWITEMSTRUCT* item);

// Sets the texts of labels of one parent and repaints the part of the parent
// behind them, so that no trace of an old text stays under the new one. A
// label that already shows its text is left alone; the others are repainted
// in one pass.
void SetLabelTexts(HWND parent, const int* ids, const char* const* texts, int count);

// Where a window of this size stands centred on its owner (on the screen when
// the owner is minimised or missing), kept on the screen.
POINT CentreOnOwner(HWND owner, int width, int height);

// Lets the pending window events of this thread run (one pass of the queue).
void PumpMessages();

// List view helpers (ANSI).
void AddListColumn(HWND list, int index, const char* header, int widthPixels);
int ListRowCount(HWND list);
int AppendListRow(HWND list, const char* text, int image);
void SetListCell(HWND list, int row, int column, const char* text);
void GetListCell(HWND list, int row, int column, char* buffer, int size);
int SelectedListRow(HWND list);
// What emptying a list does to its view, with the rows left in place for the
// caller to write over: no row selected or focused, the first row at the top.
void ClearListView(HWND list);
