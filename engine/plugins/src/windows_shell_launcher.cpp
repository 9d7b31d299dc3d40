// The Windows shell facilities behind the URL opener: the process token's elevation,
// ShellExecuteW, and the desktop shell's dispatch object reached through the Explorer window.
#include "tarvo/plugins/windows_shell_launcher.hpp"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <limits>
#include <string>

namespace tarvo::plugins {
namespace {

// Releases a COM interface when it goes out of scope.
template <typename Interface> class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    Interface* get() const { return _pointer; }
    Interface* operator->() const { return _pointer; }
    // Releases what is held before handing out the slot, so a second use as an out-parameter does
    // not leak the first interface. The callee stores a reference already counted for the caller,
    // and the destructor gives that one back.
    Interface** put() {
        reset();
        return &_pointer;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

private:
    void reset() {
        if (_pointer != nullptr) {
            _pointer->Release();
            _pointer = nullptr;
        }
    }

    Interface* _pointer = nullptr;
};

// COM for this thread for the length of one call, as the shell needs it: the opener runs on a
// thread of its own, which nothing else initialised.
class ComScope {
public:
    // Each successful CoInitializeEx needs one CoUninitialize, and S_FALSE (this thread is already
    // initialised in the same mode) counts as success. If the thread already has another threading
    // model the call fails, and the destructor must then leave that other initialisation alone.
    ComScope()
        : _initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (_initialised) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool _initialised;
};

// A BSTR that is freed when it goes out of scope.
class ScopedBstr {
public:
    // SysAllocStringLen takes a UINT length, so a longer text gives a null BSTR instead of a
    // truncated one. Null also stands for a failed allocation, so callers check get() before use;
    // SysFreeString accepts null.
    explicit ScopedBstr(const std::wstring& text)
        : _text(text.size() <= std::numeric_limits<UINT>::max()
                    ? SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))
                    : nullptr) {}
    ~ScopedBstr() { SysFreeString(_text); }
    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;

    BSTR get() const { return _text; }

private:
    BSTR _text;
};

// An empty result means there is nothing usable: the input was empty, longer than an int can
// count, or not valid UTF-8. Both open methods treat it as failure.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // The first call only measures. Because the length is passed explicitly, no terminator is
    // counted: the two bytes C3 A9 give a wideSize of 1.
    const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wideSize <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wideSize);
    return wide;
}

// The desktop's shell view answers with the shell's own dispatch object (IShellDispatch2),
// which lives in the Explorer process and starts programs there.
bool desktopShellDispatch(ComPtr<IShellDispatch2>& shell) {
    ComPtr<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.putVoid()))) {
        return false;
    }
    VARIANT desktop;
    VariantInit(&desktop);
    desktop.vt = VT_I4;
    desktop.lVal = CSIDL_DESKTOP;
    VARIANT empty;
    VariantInit(&empty);
    long handle = 0;
    ComPtr<IDispatch> desktopWindow;
    // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE is also a success code
    // and means that no such window was found.
    if (windows->FindWindowSW(&desktop, &empty, SWC_DESKTOP, &handle, SWFO_NEEDDISPATCH, desktopWindow.put()) != S_OK ||
        desktopWindow.get() == nullptr) {
        return false;
    }
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    // The && chain stops at the first failure, so each step only uses a pointer the step before it
    // has filled. The intermediate interfaces are released on return; only `shell` stays with the
    // caller.
    return SUCCEEDED(desktopWindow->QueryInterface(IID_IServiceProvider, services.putVoid())) &&
           SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid())) &&
           SUCCEEDED(browser->QueryActiveShellView(view.put())) &&
           SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.putVoid())) &&
           SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual, folderView.putVoid())) &&
           SUCCEEDED(folderView->get_Application(application.put())) && application.get() != nullptr &&
           SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, shell.putVoid()));
}

class WindowsShellLauncher final : public ShellLauncher {
public:
    // Answers true when the token cannot be opened or queried, so an unknown state is handled as
    // elevated.
    bool processIsElevated() override {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return true;
        }
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != FALSE;
        CloseHandle(token);
        return !known || elevation.TokenIsElevated != 0;
    }

    bool openFromThisProcess(const std::string& url) override {
        const std::wstring wide = widen(url);
        if (wide.empty()) {
            return false;
        }
        const ComScope com;
        const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        // ShellExecuteW reports success as a value greater than 32.
        return reinterpret_cast<INT_PTR>(result) > 32;
    }

    bool openThroughDesktopShell(const std::string& url) override {
        const std::wstring wide = widen(url);
        if (wide.empty()) {
            return false;
        }
        // Declared before `shell` so that it is destroyed after it: the interface must be released
        // while COM is still initialised on this thread.
        const ComScope com;
        ComPtr<IShellDispatch2> shell;
        if (!desktopShellDispatch(shell)) {
            return false;
        }
        const ScopedBstr file(wide);
        const ScopedBstr verb(L"open");
        if (file.get() == nullptr || verb.get() == nullptr) {
            return false;
        }
        // VariantInit leaves `arguments` and `folder` as VT_EMPTY, which passes them as omitted.
        VARIANT arguments;
        VariantInit(&arguments);
        VARIANT folder;
        VariantInit(&folder);
        VARIANT operation;
        VariantInit(&operation);
        operation.vt = VT_BSTR;
        // The variant only borrows the string, which `verb` frees. Calling VariantClear on
        // `operation` would free it a second time.
        operation.bstrVal = verb.get();
        VARIANT show;
        VariantInit(&show);
        show.vt = VT_I4;
        show.lVal = SW_SHOWNORMAL;
        return SUCCEEDED(shell->ShellExecute(file.get(), arguments, folder, operation, show));
    }
};

}  // namespace

std::unique_ptr<ShellLauncher> makeWindowsShellLauncher() {
    return std::make_unique<WindowsShellLauncher>();
}

std::unique_ptr<UrlOpener> makeSystemUrlOpener() {
    return std::make_unique<ShellUrlOpener>(makeWindowsShellLauncher());
}

}  // namespace tarvo::plugins
