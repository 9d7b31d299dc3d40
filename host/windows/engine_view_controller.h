#pragma once
// The engine's view controller (which owns the engine) together with the channel messenger
// over the engine's messenger. Destroying it shuts the engine down.

#include "engine_project.h"

#include "tarvo/engine/capi_messenger.hpp"
#include "tarvo_engine.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::host {

class EngineViewController {
public:
    // Creates the engine for `project` and a view of width x height pixels; null when the
    // engine or its view cannot be created (the engine library tells why on standard error).
    static std::unique_ptr<EngineViewController> Create(int width, int height, const EngineProject& project);

    ~EngineViewController();
    EngineViewController(const EngineViewController&) = delete;
    EngineViewController& operator=(const EngineViewController&) = delete;

    TarvoEngineRef Engine() const { return _engine; }
    HWND View() const { return _view; }
    // The messenger for the host's channels; it lives as long as this object.
    channel::BinaryMessenger& Messenger() { return *_messenger; }

    // Runs `callback` once, after the engine has drawn its next frame.
    void SetNextFrameCallback(std::function<void()> callback);
    void ForceRedraw();
    // Offers a top-level window message to the engine; its answer when the engine handled it.
    std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void ReloadSystemFonts();

private:
    EngineViewController(TarvoViewControllerRef controller, TarvoEngineRef engine, HWND view);
    static void RunNextFrameCallback(void* self);

    TarvoViewControllerRef _controller;
    TarvoEngineRef _engine;
    HWND _view;
    std::unique_ptr<engine::CApiMessenger> _messenger;
    std::function<void()> _nextFrameCallback;
};

}  // namespace tarvo::host
