/*
 * Keeps one notification-area icon in step with the shell through a stored record, which is sent
 * to add the icon and sent again after a taskbar restart. Two flags hold apart wanting the icon
 * and the shell having taken it, so Readd can also retry an add that was refused.
 */
#include "tray_icon.h"

#include "host_window_ids.h"

#include <cwchar>
#include <iterator>

namespace tarvo::host {
namespace {

constexpr UINT kTrayIconId = 1;
constexpr wchar_t kTrayTip[] = L"Tarvo";

}  // namespace

TrayIcon::TrayIcon(ShellNotify notify) : _notify(notify) {}

void TrayIcon::Add(HWND owner) {
    _record = {};
    _record.cbSize = sizeof(_record);
    _record.hWnd = owner;
    _record.uID = kTrayIconId;
    _record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    _record.uCallbackMessage = kTrayCallbackMessage;
    _record.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kNormalIconId));
    wcsncpy_s(_record.szTip, std::size(_record.szTip), kTrayTip, _TRUNCATE);
    _shown = true;
    _added = _notify(NIM_ADD, &_record) != FALSE;
}

void TrayIcon::ShowPicture(WORD iconId) {
    if (!_added) {
        return;
    }
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconId));
    if (icon == nullptr) {
        return;
    }
    // A separate record carries just the picture. The stored one takes the new icon only once the
    // shell accepts it, so Readd repeats what was last shown.
    NOTIFYICONDATAW change{};
    change.cbSize = sizeof(change);
    change.hWnd = _record.hWnd;
    change.uID = kTrayIconId;
    change.uFlags = NIF_ICON;
    change.hIcon = icon;
    if (_notify(NIM_MODIFY, &change) != FALSE) {
        _record.hIcon = icon;
    }
}

void TrayIcon::Remove() {
    _shown = false;
    if (_added) {
        _notify(NIM_DELETE, &_record);
        _added = false;
    }
}

void TrayIcon::Readd() {
    if (_shown) {
        _added = _notify(NIM_ADD, &_record) != FALSE;
    }
}

}  // namespace tarvo::host
