#pragma once
// A real secure store for tests: the secure-storage plug-in on a temporary folder, reached by the
// application's channel client through a local messenger pair.

#include "platforms/secure_store/channel_secure_store.hpp"

#include "tarvo/channel/messenger.hpp"
#include "tarvo/plugins/secure_storage_plugin.hpp"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <memory>

namespace tarvo::testing {

class PluginSecureStore {
public:
    // Replies arrive from the event loop, as they do in the engine.
    PluginSecureStore()
        : _pair([](std::function<void()> task) { QTimer::singleShot(0, std::move(task)); }),
          _plugin(std::make_unique<plugins::SecureStoragePlugin>(_pair.host(), folder())),
          _store(_pair.app()) {}

    [[nodiscard]] platforms::SecureStore &store() { return _store; }
    [[nodiscard]] channel::BinaryMessenger &appMessenger() { return _pair.app(); }
    [[nodiscard]] std::filesystem::path folder() const { return _folder.path().toStdString(); }
    [[nodiscard]] std::filesystem::path file() const { return folder() / "secure_storage.json"; }

    // Starts the plug-in again on the same folder, as the next run of the application does.
    void restartPlugin() {
        _plugin.reset();
        _plugin = std::make_unique<plugins::SecureStoragePlugin>(_pair.host(), folder());
    }

private:
    QTemporaryDir _folder;
    channel::LocalMessengerPair _pair;
    std::unique_ptr<plugins::SecureStoragePlugin> _plugin;
    platforms::ChannelSecureStore _store;
};

} // namespace tarvo::testing
