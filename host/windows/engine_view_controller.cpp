/*
 * Builds an engine and its view controller, then keeps both handles, the view's window and a
 * messenger in one object with one lifetime. Create hands the engine to the controller, which owns
 * it from then on, so later clean-up destroys the controller and not the engine. The other methods
 * forward to the engine library through these handles.
 */
#include "engine_view_controller.h"

#include "utf8.h"

#include "tarvo/engine/engine_properties.hpp"

#include <utility>

namespace tarvo::host {

std::unique_ptr<EngineViewController> EngineViewController::Create(int width, int height,
                                                                   const EngineProject& project) {
    TarvoEngineRef engine = engine::createEngine({ToUtf8(project.assetsPath.c_str()), ToUtf8(project.icuDataPath.c_str()),
                                                  ToUtf8(project.appLibraryPath.c_str()), project.entrypoint,
                                                  project.arguments});
    if (engine == nullptr) {
        return nullptr;
    }
    TarvoViewControllerRef controller = TarvoViewControllerCreate(width, height, engine);
    if (controller == nullptr) {
        return nullptr;  // the engine went with the failed controller
    }
    TarvoViewRef view = TarvoViewControllerGetView(controller);
    HWND viewWindow = view == nullptr ? nullptr : static_cast<HWND>(TarvoViewGetNativeWindow(view));
    TarvoEngineRef runningEngine = TarvoViewControllerGetEngine(controller);
    // Checked before construction, because the constructor asks the engine for its messenger at
    // once.
    if (runningEngine == nullptr || viewWindow == nullptr) {
        // Takes the engine down too, so there is no separate engine shutdown here.
        TarvoViewControllerDestroy(controller);
        return nullptr;
    }
    return std::unique_ptr<EngineViewController>(new EngineViewController(controller, runningEngine, viewWindow));
}

EngineViewController::EngineViewController(TarvoViewControllerRef controller, TarvoEngineRef engine, HWND view)
    : _controller(controller),
      _engine(engine),
      _view(view),
      _messenger(std::make_unique<engine::CApiMessenger>(TarvoEngineGetMessenger(engine))) {}

EngineViewController::~EngineViewController() {
    _messenger.reset();  // removes the host's handlers while the engine still exists
    TarvoViewControllerDestroy(_controller);
}

void EngineViewController::SetNextFrameCallback(std::function<void()> callback) {
    // The engine takes a plain function pointer and a context, so the callable is kept here and
    // `this` is passed along. A second call before the frame arrives replaces the first callback.
    _nextFrameCallback = std::move(callback);
    TarvoEngineSetNextFrameCallback(_engine, &EngineViewController::RunNextFrameCallback, this);
}

void EngineViewController::RunNextFrameCallback(void* self) {
    auto* controller = static_cast<EngineViewController*>(self);
    if (controller->_nextFrameCallback) {
        // The member is emptied before the callback runs, so the callback may set a new one
        // without losing it, and a repeated call finds nothing to run.
        std::exchange(controller->_nextFrameCallback, {})();
    }
}

void EngineViewController::ForceRedraw() {
    TarvoViewControllerForceRedraw(_controller);
}

std::optional<LRESULT> EngineViewController::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wParam,
                                                                      LPARAM lParam) {
    intptr_t result = 0;
    if (TarvoViewControllerHandleTopLevelWindowProc(_controller, window, message, wParam, lParam, &result)) {
        return static_cast<LRESULT>(result);
    }
    // Empty rather than 0, because 0 is a valid answer to a window message.
    return std::nullopt;
}

void EngineViewController::ReloadSystemFonts() {
    TarvoEngineReloadSystemFonts(_engine);
}

}  // namespace tarvo::host
