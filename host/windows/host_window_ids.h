#pragma once
// Fixed identifiers of the main window: class, title, icon, private messages and timers.

#include <windows.h>

namespace tarvo::host {

inline constexpr wchar_t kMainWindowClassName[] = L"HOST_RUNNER_WIN32_WINDOW";
inline constexpr wchar_t kMainWindowTitle[] = L"Tarvo";

// The program's normal icon (resource id): window class icon and notification-area icon.
inline constexpr WORD kNormalIconId = 101;
// The notification-area icon while connected.
inline constexpr WORD kConnectedIconId = 102;

// The notification-area icon's callback; lParam carries the mouse message.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
// Posted when the system's interfaces or routes changed.
inline constexpr UINT kNetworkChangeMessage = WM_APP + 2;
// Ends the program at once (posted when the application has answered the exit request).
inline constexpr UINT kEndMessage = WM_APP + 3;

// Ends the program when the application does not answer the exit request in time.
inline constexpr UINT_PTR kExitFallbackTimerId = 1;
// Drives the TUN adapter watcher's readiness wait.
inline constexpr UINT_PTR kReadinessTimerId = 22855;

}  // namespace tarvo::host
