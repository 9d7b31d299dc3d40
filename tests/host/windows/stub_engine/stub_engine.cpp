// A stand-in for the engine library in the Windows test lane: every function of the engine's
// C interface, with a scripted fake application on the other side of the messenger. It loads
// no application library; it only checks that it exists. Its view is the same kind of window
// the Qt engine gives: a child window parked under the message-only window until the host
// makes it its content, holding the surface that draws as its own child.

#include "fake_app.h"
#include "main_thread_tasks.h"

#include "tarvo/channel/messenger.hpp"
#include "tarvo/engine/capi_messenger_bridge.hpp"
#include "tarvo/engine/plugin_registry.hpp"
#include "tarvo_engine.h"

#include <windows.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

using tarvo::engine::CApiMessengerBridge;

struct TarvoEngine {
    tarvo::stub::MainThreadTasks tasks;
    tarvo::channel::TaskPoster poster{[this](std::function<void()> task) { tasks.Post(std::move(task)); }};
    tarvo::channel::LocalMessengerPair channels{poster};
    CApiMessengerBridge messenger{channels.host(), poster};
    tarvo::engine::PluginRegistry plugins{messenger.handle()};  // its plug-ins go before the messenger
    tarvo::stub::FakeApp app{channels.app()};
    void (*nextFrameCallback)(void*) = nullptr;
    void* nextFrameUserData = nullptr;
};

struct TarvoView {
    HWND window = nullptr;   // the container the host embeds
    HWND surface = nullptr;  // its child, which draws
};

struct TarvoViewController {
    std::unique_ptr<TarvoEngine> engine;
    TarvoView view;
};

namespace {

constexpr wchar_t kContainerClassName[] = L"TarvoStubEngineViewContainer";
constexpr wchar_t kSurfaceClassName[] = L"TarvoStubEngineViewSurface";
// Posted to the view whenever it has drawn a frame.
constexpr UINT kFrameDrawnMessage = WM_APP + 1;
constexpr unsigned int kDefaultDpi = 96;

std::wstring Widen(const char* utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), size);
    wide.resize(static_cast<size_t>(size - 1));
    return wide;
}

bool IsFile(const char* utf8Path) {
    const std::wstring path = Widen(utf8Path);
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    HBRUSH background = CreateSolidBrush(RGB(24, 30, 38));
    FillRect(dc, &area, background);
    DeleteObject(background);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    DrawTextW(dc, L"Tarvo", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(window, &paint);
}

// A frame is done: the application hears of it first (while the host has not reacted yet),
// then the engine's one-shot callback runs.
void FrameDrawn(TarvoViewController& controller) {
    TarvoEngine& engine = *controller.engine;
    engine.app.FrameDrawn(GetAncestor(controller.view.surface, GA_ROOT));
    if (auto callback = std::exchange(engine.nextFrameCallback, nullptr)) {
        callback(std::exchange(engine.nextFrameUserData, nullptr));
    }
}

// The container keeps its surface filling it, as Qt's child window follows its container.
LRESULT CALLBACK ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE) {
        MoveWindow(GetWindow(window, GW_CHILD), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    }
    if (message == WM_SETFOCUS) {
        SetFocus(GetWindow(window, GW_CHILD));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK SurfaceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* controller = reinterpret_cast<TarvoViewController*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_PAINT:
        Paint(window);
        PostMessageW(window, kFrameDrawnMessage, 0, 0);
        return 0;
    case kFrameDrawnMessage:
        if (controller != nullptr) {
            FrameDrawn(*controller);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void RegisterViewClass(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    if (!GetClassInfoExW(tarvo::stub::StubModule(), name, &windowClass)) {
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = tarvo::stub::StubModule();
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = name;
        RegisterClassExW(&windowClass);
    }
}

// The container is parked under the message-only parent until the host makes it the content
// of its window.
bool CreateViewWindows(int width, int height, TarvoViewController* controller) {
    RegisterViewClass(kContainerClassName, &ContainerProc);
    RegisterViewClass(kSurfaceClassName, &SurfaceProc);
    TarvoView& view = controller->view;
    view.window = CreateWindowExW(0, kContainerClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                  0, 0, width, height, HWND_MESSAGE, nullptr, tarvo::stub::StubModule(), nullptr);
    if (view.window == nullptr) {
        return false;
    }
    view.surface = CreateWindowExW(0, kSurfaceClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, view.window,
                                   nullptr, tarvo::stub::StubModule(), nullptr);
    if (view.surface == nullptr) {
        DestroyWindow(view.window);
        return false;
    }
    SetWindowLongPtrW(view.surface, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller));
    return true;
}

}  // namespace

TarvoEngineRef TarvoEngineCreate(const TarvoEngineProperties* properties) {
    if (properties == nullptr || properties->struct_size < sizeof(TarvoEngineProperties) ||
        properties->app_library_path == nullptr) {
        std::fputs("tarvo stub engine: no engine properties\n", stderr);
        return nullptr;
    }
    if (!IsFile(properties->app_library_path)) {
        std::fprintf(stderr, "tarvo stub engine: the application library \"%s\" does not exist\n",
                     properties->app_library_path);
        std::fflush(stderr);
        return nullptr;
    }
    return new TarvoEngine;
}

bool TarvoEngineDestroy(TarvoEngineRef engine) {
    delete engine;
    return true;
}

TarvoMessengerRef TarvoEngineGetMessenger(TarvoEngineRef engine) {
    return engine->messenger.handle();
}

TarvoPluginRegistrarRef TarvoEngineGetPluginRegistrar(TarvoEngineRef engine, const char* plugin_name) {
    return &engine->plugins.registrar(plugin_name == nullptr ? "" : plugin_name);
}

void TarvoEngineSetNextFrameCallback(TarvoEngineRef engine, void (*callback)(void* user_data), void* user_data) {
    engine->nextFrameCallback = callback;
    engine->nextFrameUserData = user_data;
}

void TarvoEngineReloadSystemFonts(TarvoEngineRef) {}

TarvoViewControllerRef TarvoViewControllerCreate(int width, int height, TarvoEngineRef engine) {
    auto controller = std::make_unique<TarvoViewController>();
    controller->engine.reset(engine);
    if (!CreateViewWindows(width, height, controller.get())) {
        std::fputs("tarvo stub engine: the view window cannot be created\n", stderr);
        return nullptr;  // the engine goes with the controller
    }
    return controller.release();
}

void TarvoViewControllerDestroy(TarvoViewControllerRef controller) {
    if (controller != nullptr) {
        DestroyWindow(controller->view.window);
        delete controller;
    }
}

TarvoEngineRef TarvoViewControllerGetEngine(TarvoViewControllerRef controller) {
    return controller->engine.get();
}

TarvoViewRef TarvoViewControllerGetView(TarvoViewControllerRef controller) {
    return &controller->view;
}

// Draws a frame: the view repaints when it is visible, and counts as drawn either way, as an
// engine renders whether or not its window is shown.
void TarvoViewControllerForceRedraw(TarvoViewControllerRef controller) {
    InvalidateRect(controller->view.surface, nullptr, FALSE);
    PostMessageW(controller->view.surface, kFrameDrawnMessage, 0, 0);
}

bool TarvoViewControllerHandleTopLevelWindowProc(TarvoViewControllerRef, void*, unsigned int, uintptr_t, intptr_t,
                                                 intptr_t*) {
    return false;
}

void* TarvoViewGetNativeWindow(TarvoViewRef view) {
    return view->window;
}

unsigned int TarvoGetDpiForMonitor(void* monitor) {
    UINT dpiX = 0;
    UINT dpiY = 0;
    if (monitor == nullptr ||
        FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) {
        return kDefaultDpi;
    }
    return dpiX;
}

void TarvoEngineResyncOutputStreams(void) {}

