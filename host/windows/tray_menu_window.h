#pragma once
// The tray's owner-drawn popup menu: the connection status, the connect or disconnect row and
// the Exit row, drawn at the main window's DPI.

#include "tarvo/host/tray_menu_model.hpp"

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace tarvo::host {

inline constexpr wchar_t kTrayMenuWindowClassName[] = L"TarvoTrayMenuWindow";

class TrayMenuWindow {
public:
    TrayMenuWindow(HWND owner, POINT anchor, const TrayState& state, const TrayMenuTexts& texts);
    ~TrayMenuWindow();
    TrayMenuWindow(const TrayMenuWindow&) = delete;
    TrayMenuWindow& operator=(const TrayMenuWindow&) = delete;

    // Builds the hidden menu window beside the anchor, inside the monitor's work area.
    bool Create();
    // Shows the menu and runs the thread's messages until it closes; the row chosen.
    TrayRow Run();

    HWND Handle() const { return _window; }
    int Width() const { return _width; }
    int Height() const { return _height; }
    // The row under a point of the client area: the toggle row only while not busy.
    TrayRow HitTest(POINT point) const;
    void Paint(HDC dc) const;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Close(TrayRow chosen);
    int Scale(int value) const;

    HWND _owner;
    HWND _window = nullptr;
    POINT _anchor;
    int _dpi = 96;
    int _width = 0;
    int _height = 0;
    TrayRow _hovered = TrayRow::none;
    bool _connected;
    bool _busy;
    bool _closed = false;
    TrayRow _chosen = TrayRow::none;
    std::wstring _status;
    std::wstring _toggle;
    std::wstring _exit;
};

}  // namespace tarvo::host
