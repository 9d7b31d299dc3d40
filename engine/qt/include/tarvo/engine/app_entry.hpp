#pragma once
// The contract between the Qt engine and the application library ("data/app.so").
//
// The engine loads the library, resolves its entry by name and calls it once, when the view
// controller starts the engine. The entry installs the application's channel handlers, makes
// its long-lived objects and names its root view; it answers false when it cannot start.

#include "tarvo/channel/messenger.hpp"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <string>
#include <vector>

class QQmlEngine;

namespace tarvo::engine {

// What the engine hands the application's entry. Valid only during the entry call; the
// objects it gives out live until the engine shuts down.
class AppContext {
public:
    virtual ~AppContext() = default;

    // The application's end of the channels to the host and its plug-ins. Deliveries and
    // replies arrive later on the UI event loop, never inside the sender's call.
    virtual channel::BinaryMessenger& messenger() = 0;

    // The QML engine of the view. Objects that live for the whole run are parented to it:
    // the engine deletes them before it closes the messenger.
    virtual QQmlEngine& qmlEngine() = 0;

    // The root view, loaded into the window when the entry has returned, with the values of
    // its required properties.
    virtual void setRootView(const QUrl& source, const QVariantMap& initialProperties = {}) = 0;

    // The arguments the host received after its program name, as UTF-8 texts.
    virtual const std::vector<std::string>& arguments() const = 0;

    // The toolkit's asset folder inside the project folder.
    virtual QString assetsPath() const = 0;

    // Queues work for the UI event loop after the next frame drawn after the call, in the order
    // queued, and asks the window for that frame. Work the first frame does not show (requests,
    // notices that need a laid-out window) waits for it this way.
    virtual std::function<void(std::function<void()> work)> afterNextFrame() = 0;
};

// The entry's signature; the engine calls the symbol kDefaultAppEntryName unless the host
// names another one.
using AppEntry = bool (*)(AppContext& context);
inline constexpr const char* kDefaultAppEntryName = "tarvo_app_main";

}  // namespace tarvo::engine

// Declares the application library's entry with C linkage so the engine finds it by name:
//   TARVO_APP_ENTRY bool tarvo_app_main(tarvo::engine::AppContext& context) { ... }
#if defined(_WIN32)
#  define TARVO_APP_ENTRY extern "C" __declspec(dllexport)
#else
#  define TARVO_APP_ENTRY extern "C" __attribute__((visibility("default")))
#endif
