/*
 * Wraps the Qt view in a plain Win32 child window that a host can adopt. The constructor creates
 * the container, makes the view its child through a foreign QWindow and only then connects the
 * window procedure to the object. From then on the procedure passes the container's size and focus
 * on to the view. The destructor undoes these steps, and the view must outlive the object, which
 * holds it by reference.
 */
#include "native_view_window.hpp"

#include <windows.h>

namespace tarvo::engine {
namespace {

constexpr wchar_t kContainerClassName[] = L"TarvoEngineViewContainer";

// Finds the module that contains this function, which is the engine's own even when it is a DLL
// inside a host program. The reference count is left unchanged, so there is nothing to free.
HINSTANCE engineModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&engineModule), &module);
    return module;
}

}  // namespace

struct NativeViewWindow::Native {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* native = reinterpret_cast<Native*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (native != nullptr) {
            switch (message) {
            case WM_SIZE: {
                // The host sizes its content in physical pixels; Qt lays out in logical ones.
                const qreal ratio = native->view.devicePixelRatio();
                // At a ratio of 1.5, a client area of 1200 by 900 pixels gives the view a geometry
                // of 800 by 600.
                native->view.setGeometry(0, 0, qRound(LOWORD(lParam) / ratio), qRound(HIWORD(lParam) / ratio));
                return 0;
            }
            case WM_SETFOCUS:
                SetFocus(reinterpret_cast<HWND>(native->view.winId()));
                return 0;
            case WM_ERASEBKGND:
                return 1;  // the Qt window covers the whole area
            default:
                break;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    QQuickView& view;
    HWND container = nullptr;
    QWindow* foreignParent = nullptr;  // owned: Qt's wrapper of `container`
};

NativeViewWindow::NativeViewWindow(QQuickView& view, QSize pixelSize)
    : _native(std::make_unique<Native>(Native{view})) {
    const HINSTANCE module = engineModule();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    // The class stays registered after the first view, so later ones find it here and skip a
    // registration that would fail as a duplicate.
    if (!GetClassInfoExW(module, kContainerClassName, &windowClass)) {
        windowClass.lpfnWndProc = &Native::procedure;
        windowClass.hInstance = module;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kContainerClassName;
        RegisterClassExW(&windowClass);
    }
    _native->container =
        CreateWindowExW(0, kContainerClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                        pixelSize.width(), pixelSize.height(), HWND_MESSAGE, nullptr, module, nullptr);
    // Without a container, handle() answers null and the destructor has nothing to undo.
    if (_native->container == nullptr) {
        return;
    }
    // The Qt window becomes a child of the container before it is first shown, so it is
    // created with the child style rather than as a framed top-level window.
    _native->foreignParent = QWindow::fromWinId(reinterpret_cast<WId>(_native->container));
    view.setParent(_native->foreignParent);
    view.setPosition(0, 0);
    view.show();
    // Stored last, so messages sent during creation and the first show get the default handling.
    SetWindowLongPtrW(_native->container, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(_native.get()));
}

NativeViewWindow::~NativeViewWindow() {
    if (_native->container == nullptr) {
        return;
    }
    // Cleared first, so messages sent during teardown no longer reach this object. The view is
    // detached before the foreign parent is deleted, because a QWindow deletes its children and
    // the view belongs to someone else.
    SetWindowLongPtrW(_native->container, GWLP_USERDATA, 0);
    _native->view.hide();
    _native->view.setParent(nullptr);
    delete _native->foreignParent;
    DestroyWindow(_native->container);
}

void* NativeViewWindow::handle() const {
    return _native->container;
}

}  // namespace tarvo::engine
