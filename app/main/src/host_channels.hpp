#pragma once
// The application's side of the two host channels: requests from the tray ("nivra/tray") and
// network events ("tarvo/tun_monitor").

#include "tarvo/channel/method_channel.hpp"

#include <QObject>

namespace tarvo::app {

class HostChannels : public QObject {
public:
    HostChannels(channel::BinaryMessenger& messenger, QObject* parent);

private:
    channel::MethodChannel _tray;
    channel::MethodChannel _networkServices;
};

}  // namespace tarvo::app
