/*
 * Shows a small hand-drawn popup menu and returns the row the user picked. Create registers the
 * window class, then sizes and places the hidden window; Run shows it and pumps messages in a
 * nested loop until a handler sets _closed. HitTest decides both the highlight and the choice,
 * from the same row rectangles that Paint draws. Close records the choice and hides the window,
 * and Run destroys it after the loop.
 */
#include "tray_menu_window.h"

#include "utf8.h"

#include <dwmapi.h>
#include <windowsx.h>

namespace tarvo::host {
namespace {

// Geometry in 96-dpi units.
constexpr int kMenuWidth = 236;
constexpr int kMenuHeight = 129;
constexpr int kCorner = 9;
constexpr int kHighlightCorner = 6;
constexpr int kMargin = 16;
constexpr int kRowTextLeft = 20;
// The row rectangles hold only a top and an exclusive bottom. Left and right stay 0, because
// HitTest spans the whole width and Paint works out its own edges.
constexpr RECT kStatusRow{0, 6, 0, 40};
constexpr RECT kToggleRow{0, 45, 0, 84};
constexpr RECT kExitRow{0, 85, 0, 123};
constexpr int kDotLeft = 16;
constexpr int kDotRight = 30;
constexpr int kStatusTextLeft = 36;
// The separators lie in the gaps between rows: at 96 dpi the toggle row covers y 45 to 83 and the
// Exit row starts at 85, so a click on y 84 picks nothing.
constexpr int kFirstSeparator = 44;
constexpr int kSecondSeparator = 84;
constexpr int kFontPoints = 10;
constexpr UINT kAnimationMs = 80;

constexpr COLORREF kBackground = RGB(255, 255, 255);
constexpr COLORREF kSeparator = RGB(229, 232, 237);
constexpr COLORREF kHighlight = RGB(236, 245, 255);
constexpr COLORREF kBorder = RGB(218, 222, 228);
constexpr COLORREF kDotConnected = RGB(27, 150, 99);
constexpr COLORREF kText = RGB(24, 30, 38);
constexpr COLORREF kMutedText = RGB(91, 100, 113);

// DWMWA_WINDOW_CORNER_PREFERENCE and DWMWCP_ROUND; older SDK headers lack the names.
constexpr DWORD kWindowCornerPreference = 33;
constexpr int kRoundCorners = 2;

}  // namespace

// Copies the state and converts the texts at once, so the menu shows one snapshot for as long as
// it is open.
TrayMenuWindow::TrayMenuWindow(HWND owner, POINT anchor, const TrayState& state, const TrayMenuTexts& texts)
    : _owner(owner),
      _anchor(anchor),
      _connected(state.connected),
      _busy(state.busy),
      _status(ToWide(texts.status)),
      _toggle(ToWide(texts.toggle)),
      _exit(ToWide(texts.exit)) {}

TrayMenuWindow::~TrayMenuWindow() {
    // Run leaves _window null, so this matters for a menu that was created but never run.
    if (_window != nullptr) {
        DestroyWindow(_window);
    }
}

int TrayMenuWindow::Scale(int value) const {
    // MulDiv rounds to the nearest pixel: at 144 dpi the width 236 becomes 354 and the height 129
    // becomes 194 (from 193.5).
    return MulDiv(value, _dpi, 96);
}

bool TrayMenuWindow::Create() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    // The class stays registered between menus. Registering the same name twice would fail, so a
    // later menu reuses what it finds here.
    if (!GetClassInfoExW(instance, kTrayMenuWindowClassName, &windowClass)) {
        windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_DROPSHADOW;
        windowClass.lpfnWndProc = &TrayMenuWindow::WindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kTrayMenuWindowClassName;
        if (RegisterClassExW(&windowClass) == 0) {
            return false;
        }
    }
    const UINT ownerDpi = _owner != nullptr ? GetDpiForWindow(_owner) : 0;
    // GetDpiForWindow gives 0 for an invalid window; without a usable owner the menu is drawn
    // unscaled.
    _dpi = ownerDpi != 0 ? static_cast<int>(ownerDpi) : 96;
    _width = Scale(kMenuWidth);
    _height = Scale(kMenuHeight);

    POINT position = _anchor;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromPoint(_anchor, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // At 96 dpi, with a work area ending at x 1920 and the anchor at 1800, the menu moves left
        // to 1684.
        if (position.x + _width > work.right) {
            position.x = work.right - _width;
        }
        if (position.y + _height > work.bottom) {
            position.y = _anchor.y - _height;  // opens above the cursor
        }
        // These limits come last so that the top and left edges win when the menu is larger than
        // the work area.
        position.y = std::max(position.y, work.top);
        position.x = std::max(position.x, work.left);
    }

    // The creation parameter `this` reaches WindowProc in WM_NCCREATE, so _window is already set
    // when messages arrive during this call.
    _window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kTrayMenuWindowClassName, L"", WS_POPUP, position.x,
                              position.y, _width, _height, _owner, nullptr, instance, this);
    if (_window == nullptr) {
        return false;
    }
    // The two DWM calls affect only the looks; the menu works without them, so their results are
    // not checked.
    const int corners = kRoundCorners;
    DwmSetWindowAttribute(_window, kWindowCornerPreference, &corners, sizeof(corners));
    const MARGINS frame{1, 1, 1, 1};
    DwmExtendFrameIntoClientArea(_window, &frame);
    // A region leaves out its right and bottom edges, hence the extra pixel each way.
    HRGN region = CreateRoundRectRgn(0, 0, _width + 1, _height + 1, Scale(kCorner), Scale(kCorner));
    // After a successful SetWindowRgn the system owns the region, so it may be deleted here only
    // when the call failed.
    if (region != nullptr && SetWindowRgn(_window, region, TRUE) == 0) {
        DeleteObject(region);
    }
    return true;
}

TrayRow TrayMenuWindow::Run() {
    if (!AnimateWindow(_window, kAnimationMs, AW_BLEND)) {
        ShowWindow(_window, SW_SHOW);
    }
    // The menu needs the foreground to receive Escape and to be deactivated by a click elsewhere,
    // which is what dismisses it.
    SetForegroundWindow(_window);
    MSG message;
    while (!_closed) {
        // A null window filter takes messages for all of the thread's windows, so their handlers
        // keep running while Run is still on the stack.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));  // the outer loop ends with the same code
            break;
        }
        if (got < 0) {
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // WM_NCDESTROY has already cleared the handle if the window went away during the loop, for
    // instance together with its owner.
    if (_window != nullptr) {
        DestroyWindow(_window);
    }
    return _chosen;
}

TrayRow TrayMenuWindow::HitTest(POINT point) const {
    const auto within = [&](const RECT& row) {
        return point.x >= 0 && point.x < _width && point.y >= Scale(row.top) && point.y < Scale(row.bottom);
    };
    // While busy, a point on the toggle row gives none, which turns off both its highlight and its
    // click.
    if (!_busy && within(kToggleRow)) {
        return TrayRow::toggle;
    }
    if (within(kExitRow)) {
        return TrayRow::exit;
    }
    return TrayRow::none;
}

// The layers go from back to front: background, highlight, separators, texts, border. Each step
// selects the old GDI object back before deleting its own, because an object still selected into a
// DC cannot be deleted.
void TrayMenuWindow::Paint(HDC dc) const {
    const RECT client{0, 0, _width, _height};
    HBRUSH background = CreateSolidBrush(kBackground);
    FillRect(dc, &client, background);
    DeleteObject(background);

    const auto rowRect = [&](const RECT& row, int left) {
        return RECT{Scale(left), Scale(row.top), _width - Scale(kMargin), Scale(row.bottom)};
    };
    const auto highlight = [&](const RECT& row) {
        HBRUSH brush = CreateSolidBrush(kHighlight);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        // With the null pen the shape comes out one pixel short on the right and bottom; the added
        // 1 makes up for it.
        RoundRect(dc, Scale(4), Scale(row.top) + Scale(2), _width - Scale(4) + 1, Scale(row.bottom) - Scale(2) + 1,
                  Scale(kHighlightCorner), Scale(kHighlightCorner));
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
    };
    if (!_busy && _hovered == TrayRow::toggle) {
        highlight(kToggleRow);
    }
    if (_hovered == TrayRow::exit) {
        highlight(kExitRow);
    }

    HBRUSH separator = CreateSolidBrush(kSeparator);
    for (const int y : {kFirstSeparator, kSecondSeparator}) {
        const RECT line{Scale(kMargin), Scale(y), _width - Scale(kMargin), Scale(y) + 1};
        FillRect(dc, &line, separator);
    }
    DeleteObject(separator);

    // A negative height asks for character height rather than cell height: 10 points at 96 dpi
    // give 13 pixels.
    HFONT font = CreateFontW(-MulDiv(kFontPoints, _dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_NATURAL_QUALITY, DEFAULT_PITCH,
                             L"Microsoft YaHei UI");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    // DT_NOPREFIX draws an ampersand as it is instead of underlining the next letter.
    constexpr UINT kLine = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    const auto draw = [&](const std::wstring& text, RECT area, COLORREF colour, UINT extra) {
        SetTextColor(dc, colour);
        DrawTextW(dc, text.c_str(), -1, &area, kLine | extra);
    };
    draw(L"\u2022", RECT{Scale(kDotLeft), Scale(kStatusRow.top), Scale(kDotRight), Scale(kStatusRow.bottom)},
         _connected ? kDotConnected : kText, 0);
    draw(_status, rowRect(kStatusRow, kStatusTextLeft), kMutedText, DT_END_ELLIPSIS);
    const COLORREF rowColour = _busy ? kMutedText : kText;
    draw(_toggle, rowRect(kToggleRow, kRowTextLeft), rowColour, DT_END_ELLIPSIS);
    draw(_exit, rowRect(kExitRow, kRowTextLeft), rowColour, DT_END_ELLIPSIS);
    SelectObject(dc, oldFont);
    DeleteObject(font);

    HPEN border = CreatePen(PS_SOLID, 1, kBorder);
    HGDIOBJ oldPen = SelectObject(dc, border);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    RoundRect(dc, 0, 0, _width, _height, Scale(kCorner), Scale(kCorner));
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(border);
}

// Only hides the window, since it runs inside the window's own message handlers. _closed must be
// set before hiding: hiding can deactivate the window, and WM_ACTIVATE would otherwise call Close
// again and replace the chosen row with none.
void TrayMenuWindow::Close(TrayRow chosen) {
    _chosen = chosen;
    _closed = true;
    ShowWindow(_window, SW_HIDE);
}

LRESULT TrayMenuWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE && IsWindowVisible(_window)) {
            if (!_closed) {
                Close(TrayRow::none);
            }
            return 0;
        }
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(_window, &paint);
        Paint(dc);
        EndPaint(_window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;  // the paint fills everything
    // The last message of a window. Clearing the stored pointer keeps WindowProc away from this
    // object afterwards, and setting _closed ends Run when the window was destroyed from
    // elsewhere.
    case WM_NCDESTROY:
        SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
        _window = nullptr;
        _closed = true;
        return 0;
    case WM_KEYDOWN:
        if (wParam != VK_ESCAPE) {
            break;
        }
        [[fallthrough]];
    // Default handling of WM_CLOSE would destroy the window at once; here it is hidden like any
    // other dismissal.
    case WM_CLOSE:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        if (!_closed) {
            Close(TrayRow::none);
        }
        return 0;
    case WM_MOUSEMOVE: {
        // Leave tracking ends after one WM_MOUSELEAVE, so each move asks for it again; otherwise a
        // highlight could remain after the pointer has gone.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, _window, 0};
        TrackMouseEvent(&track);
        const TrayRow row = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (row != _hovered) {
            _hovered = row;
            InvalidateRect(_window, nullptr, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        const TrayRow row = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // A release on the status row, a separator or a busy toggle row leaves the menu open.
        if (row != TrayRow::none && !_closed) {
            Close(row);
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        if (_hovered != TrayRow::none) {
            _hovered = TrayRow::none;
            InvalidateRect(_window, nullptr, FALSE);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(_window, message, wParam, lParam);
}

LRESULT CALLBACK TrayMenuWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TrayMenuWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Must be set before HandleMessage runs, which passes _window to DefWindowProcW even for
        // WM_NCCREATE itself.
        self->_window = window;
    }
    if (auto* self = reinterpret_cast<TrayMenuWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->HandleMessage(message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tarvo::host
