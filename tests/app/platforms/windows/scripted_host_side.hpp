#pragma once
// The host program's side of the network-services channel as the connection backend's tests and
// benchmarks script it.

#include "fixture_network.hpp"

#include <QHostAddress>
#include <QTcpSocket>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::platforms::fixture {

// The host's side of the network-services channel: routes from a table (the probe address and the
// usual node on an uplink), the core's guard granted, its listeners as `portsOwned` says or, with
// `askPorts`, as the ports themselves answer; "cancelWait" replies held while `holdCancelWait`.
struct ScriptedHostSide {
    explicit ScriptedHostSide(channel::BinaryMessenger &messenger) : channel(messenger, "tarvo/tun_monitor") {
        routes["1.1.1.1"] = uplinkRoute();
        routes["203.0.113.7"] = uplinkRoute();
        channel.setMethodCallHandler([this](const MethodCall &call, const std::shared_ptr<MethodResponder> &responder) {
            if (call.method == "networkPaths") {
                Value found{Value::Map{}};
                for (const Value &address : call.arguments.as<Value::List>()) {
                    if (const auto route = routes.find(address.as<std::string>()); route != routes.end()) {
                        found.set(address, route->second);
                    }
                }
                responder->success(map({{"routes", found}, {"adapters", Value(Value::List{})}}));
            } else if (call.method == "guardCore") {
                guarded.push_back(guardedProcessId(call));
                responder->success(Value(true));
            } else if (call.method == "cancelWait" && holdCancelWait) {
                heldReplies.push_back(responder);
            } else if (call.method == "ownsListeners") {
                const auto &ports = call.arguments.as<Value::List>();
                responder->success(Value(askPorts ? listens(ports[1].as<std::int32_t>()) && listens(ports[2].as<std::int32_t>())
                                                  : portsOwned));
            } else {
                responder->success();
            }
        });
    }
    static bool listens(int port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return socket.waitForConnected(500);
    }

    channel::MethodChannel channel;
    std::map<std::string, Value> routes;
    bool portsOwned = true;
    bool askPorts = false;
    std::vector<qint64> guarded; // process ids
    bool holdCancelWait = false; // keeps a stop in flight until the test answers
    std::vector<std::shared_ptr<MethodResponder>> heldReplies;
};

} // namespace tarvo::platforms::fixture
