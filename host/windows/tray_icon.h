#pragma once
// The host's notification-area icon: id 1 on the main window, callback WM_APP+1, tip "Tarvo".

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

namespace tarvo::host {

class TrayIcon {
public:
    using ShellNotify = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);

    // `notify` is the shell's notify-icon call; tests pass a recorder.
    explicit TrayIcon(ShellNotify notify = &Shell_NotifyIconW);

    // Adds the icon with the normal picture; added() tells whether the shell took it.
    void Add(HWND owner);
    // Switches the picture to the program's icon `iconId` when the icon is added; a picture
    // that cannot be loaded or a refused change keeps the old one.
    void ShowPicture(WORD iconId);
    // Removes the icon for good: a later taskbar restart does not bring it back.
    void Remove();
    // The taskbar was created again (Explorer restarted) and lost its icons: adds this one
    // again, with its current picture, unless it was removed or never meant to be shown.
    void Readd();
    bool added() const { return _added; }

private:
    ShellNotify _notify;
    NOTIFYICONDATAW _record{};
    bool _shown = false;  // between Add and Remove
    bool _added = false;
};

}  // namespace tarvo::host
