// The process entry of the host program Tarvo: one instance per logon session, one main
// window that runs the application until the user exits.

#include "command_line.h"
#include "debug_console.h"
#include "engine_project.h"
#include "host_window.h"
#include "host_window_ids.h"

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <utility>

namespace {

constexpr wchar_t kSingleInstanceMutexName[] = L"Local\\TarvoVpnClientSingleInstance";
constexpr POINT kMainWindowOrigin{10, 10};
constexpr SIZE kMainWindowSize{470, 780};

// Brings the running instance's window to the front; it may not exist yet while that instance
// starts, and then nothing is shown.
void ShowRunningInstance() {
    if (HWND window = FindWindowW(tarvo::host::kMainWindowClassName, tarvo::host::kMainWindowTitle)) {
        ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
    }
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
    if (mutex == nullptr) {
        return 1;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        ShowRunningInstance();
        CloseHandle(mutex);
        return 0;
    }

    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        tarvo::host::OpenDebugConsole();
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    tarvo::host::EngineProject project = tarvo::host::EngineProjectBesideProgram(L"data");
    project.arguments = tarvo::host::ReadCommandLineArguments();

    auto window = std::make_unique<tarvo::host::HostWindow>(std::move(project));
    int exitCode = 1;
    if (window->Create(tarvo::host::kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) {
        window->SetQuitOnDestroy(true);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        CoUninitialize();
        exitCode = 0;
    }

    CloseHandle(mutex);
    window.reset();
    return exitCode;
}
