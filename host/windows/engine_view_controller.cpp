#include "engine_view_controller.h"

#include "utf8.h"

#include <string>
#include <utility>
#include <vector>

namespace tarvo::host {

std::unique_ptr<EngineViewController> EngineViewController::Create(int width, int height,
                                                                   const EngineProject& project) {
    const std::string assets = ToUtf8(project.assetsPath.c_str());
    const std::string icuData = ToUtf8(project.icuDataPath.c_str());
    const std::string appLibrary = ToUtf8(project.appLibraryPath.c_str());
    std::vector<const char*> argv;
    for (const std::string& argument : project.arguments) {
        argv.push_back(argument.c_str());
    }

    TarvoEngineProperties properties{};
    properties.struct_size = sizeof(properties);
    properties.assets_path = assets.c_str();
    properties.icu_data_path = icuData.c_str();
    properties.app_library_path = appLibrary.c_str();
    properties.entrypoint = project.entrypoint.empty() ? nullptr : project.entrypoint.c_str();
    properties.entrypoint_argc = static_cast<int>(argv.size());
    properties.entrypoint_argv = argv.data();

    TarvoEngineRef engine = TarvoEngineCreate(&properties);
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
    if (runningEngine == nullptr || viewWindow == nullptr) {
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
    _nextFrameCallback = std::move(callback);
    TarvoEngineSetNextFrameCallback(_engine, &EngineViewController::RunNextFrameCallback, this);
}

void EngineViewController::RunNextFrameCallback(void* self) {
    auto* controller = static_cast<EngineViewController*>(self);
    if (controller->_nextFrameCallback) {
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
    return std::nullopt;
}

void EngineViewController::ReloadSystemFonts() {
    TarvoEngineReloadSystemFonts(_engine);
}

}  // namespace tarvo::host
