#include "host_channels.hpp"

#include "tarvo/channel/channel_names.hpp"

namespace tarvo::app {

using channel::MethodCall;
using channel::MethodResponder;

HostChannels::HostChannels(channel::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent),
      _tray(messenger, channel::kTrayChannel),
      _networkServices(messenger, channel::kNetworkServicesChannel) {
    _tray.setMethodCallHandler([](const MethodCall& call, const std::shared_ptr<MethodResponder>& responder) {
        if (call.method == "requestExit") {
            responder->success();  // no connection runs yet, so there is nothing to stop first
        } else {
            responder->notImplemented();  // connection control is not there yet
        }
    });
    _networkServices.setMethodCallHandler([](const MethodCall& call,
                                             const std::shared_ptr<MethodResponder>& responder) {
        if (call.method == "networkChanged") {
            responder->success();  // no connection is watching the network yet
        } else {
            responder->notImplemented();
        }
    });
}

}  // namespace tarvo::app
