/*
 * Joins the tray to the connection flow both ways: host calls reach the handler given to
 * registerHandler until unregister, and both notify methods send one name through notify, which
 * throws when the host does not know the method.
 */
#pragma once

#include "platforms/tray/tray_bridge.hpp"

#include "tarvo/channel/method_channel.hpp"

#include <memory>

namespace tarvo::platforms {

// The tray bridge over the host program's channel "nivra/tray".
class WindowsTrayBridge final : public TrayBridge {
public:
    explicit WindowsTrayBridge(channel::BinaryMessenger &messenger);

    void registerHandler(TrayActionHandler handler) override;
    void unregister() override;
    [[nodiscard]] QCoro::Task<void> notifyConnectionState(QString name) override;
    [[nodiscard]] QCoro::Task<void> notifyLanguage(QString name) override;

private:
    [[nodiscard]] QCoro::Task<void> notify(std::string method, QString name);

    channel::MethodChannel _channel;
};

} // namespace tarvo::platforms
