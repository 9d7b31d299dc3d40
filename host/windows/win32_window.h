#pragma once
// A top-level window of the class HOST_RUNNER_WIN32_WINDOW whose client area is filled by one
// child window, the content.

#include <windows.h>

#include <string>

namespace tarvo::host {

class Win32Window {
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Builds the hidden native window at `origin` with `size` (96-dpi units, scaled by the DPI
    // of the monitor nearest to the origin) and then its content. False on failure.
    bool Create(const std::wstring& title, POINT origin, SIZE size);
    // Releases the content and destroys the native window; may run more than once.
    void Destroy();
    // Makes `content` the child that fills the client area and gives it the keyboard focus.
    void SetContent(HWND content);
    // Whether destroying the native window ends the thread's message loop.
    void SetQuitOnDestroy(bool quitOnDestroy);
    void Show();
    HWND Handle() const;
    RECT ClientArea() const;

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool CreateContent();
    virtual void ReleaseContent();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Follows the user's app theme: a dark title bar when apps use the dark theme.
    static void ApplyTitleBarTheme(HWND window);
    static void UnregisterClassWhenUnused();

    bool _quitOnDestroy = false;
    HWND _window = nullptr;
    HWND _content = nullptr;

    static int s_liveWindows;
    static bool s_classRegistered;
};

}  // namespace tarvo::host
