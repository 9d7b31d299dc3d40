#pragma once
// The objects behind the C interface's handles.

#include "app_library.hpp"
#include "engine_tasks.hpp"
#include "native_view_window.hpp"
#include "tarvo_engine.h"

#include "tarvo/channel/messenger.hpp"
#include "tarvo/engine/capi_messenger_bridge.hpp"
#include "tarvo/engine/plugin_registry.hpp"

#include <QQuickView>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>


// The engine before and while it runs: the project, the loaded application library, the
// messenger pair that links the host (and its plug-ins) with the application, and the plug-ins.
// The tasks still waiting between them are dropped before the pair goes, so no reply reaches the
// application after its messenger has gone.
struct TarvoEngine {
    TarvoEngine(std::unique_ptr<tarvo::engine::AppLibrary> library, QString assetsPath,
                std::vector<std::string> arguments);
    ~TarvoEngine();

    TarvoMessengerRef hostMessenger() const;
    TarvoPluginRegistrar& registrar(const std::string& pluginName);
    // The callback waits for a frame drawn after this call.
    void setNextFrameCallback(void (*callback)(void*), void* userData);
    // Counts a drawn frame; may be called from the render thread. Answers the frame's number.
    std::uint64_t countFrame() { return ++_framesDrawn; }
    std::uint64_t framesDrawn() const { return _framesDrawn; }
    // Queues `work` for the first frame drawn after this call.
    void afterNextFrame(std::function<void()> work);
    // Drops the queued work unrun: before the application's objects go.
    void dropFrameWork() { _frameWork.clear(); }
    // Runs on the UI thread once frame `frame` is drawn: calls the pending callback once
    // when that frame came after the callback was set, then the work queued before that frame.
    void frameDrawn(std::uint64_t frame);

    std::unique_ptr<tarvo::engine::AppLibrary> library;
    QString assetsPath;
    std::vector<std::string> arguments;

private:
    // Drops the tasks still waiting as it goes: after the plug-ins and the host's messenger, which
    // may post replies as they go, and before the messengers.
    struct WaitingTasksDrop {
        tarvo::engine::EngineTasks& tasks;
        ~WaitingTasksDrop() { tasks.dropWaiting(); }
    };

    tarvo::engine::EngineTasks _tasks;  // the messengers post through it, so declared before them

public:
    tarvo::channel::LocalMessengerPair messengers;

private:
    WaitingTasksDrop _beforeMessengersGo{_tasks};
    tarvo::engine::CApiMessengerBridge _hostMessenger;  // over messengers.host(), so declared after it
    tarvo::engine::PluginRegistry _plugins;             // its plug-ins go before the messenger
    std::atomic<std::uint64_t> _framesDrawn{0};
    void (*_nextFrame)(void*) = nullptr;
    void* _nextFrameUserData = nullptr;
    std::uint64_t _nextFrameAfter = 0;
    struct FrameWork {
        std::uint64_t after;  // the frames drawn when it was queued
        std::function<void()> work;
    };
    std::deque<FrameWork> _frameWork;
};

// The window that shows the application's root view, and the native window a host embeds.
struct TarvoView {
    TarvoView(QQmlEngine& qml, TarvoEngine& engine, QSize pixelSize);

    // Draws a frame: through the window when it is on screen or shown and awaiting its first
    // exposure, else offscreen, so a host that waits for the first frame before it shows the
    // window gets one.
    void redraw();

    QQuickView window;
    std::unique_ptr<tarvo::engine::NativeViewWindow> native;  // after `window`, which it holds

private:
    void _frameDrawn();  // any thread
    // Shown on its own and not drawn yet: its exposure is to draw the first frame.
    bool _awaitsExposure() const;

    TarvoEngine& _engine;
    bool _exposureAwaited = false;  // a redraw was left to the exposure
};

// Owns the engine once it runs; tears down view, QML engine (and with it the application's
// objects) and then the engine, in this order.
struct TarvoViewController {
    explicit TarvoViewController(std::unique_ptr<TarvoEngine> engine);
    ~TarvoViewController();

    // Runs the application's entry and loads its root view; false (reported on standard
    // error) when the entry fails or the view does not load.
    bool start(QSize pixelSize);

    std::unique_ptr<TarvoEngine> engine;
    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<TarvoView> view;
};

namespace tarvo::engine {

// Writes one start-up failure of the engine to standard error.
void reportFailure(const QString& text);

// The text of the exception being handled, for any kind of exception: call it in a catch block.
QString currentExceptionText();

// A native host has no Qt application object of its own; the engine then makes one.
void ensureApplication();

}  // namespace tarvo::engine
