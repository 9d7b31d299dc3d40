#pragma once
// A machine's network as the host reports it, for the tests of path planning and exit
// verification: the host's side of "tarvo/tun_monitor" answers "networkPaths" from a table of
// routes and adapters and counts "notifyProxy", the system resolver knows a table of names, and
// PowerShell runs are scripted.

#include "qt_app_fixture.hpp"
#include "base/testing/fake_clock.hpp"
#include "platforms/testing/fake_process_runner.hpp"
#include "platforms/windows/windows_network_path.hpp"

#include "tarvo/channel/method_channel.hpp"

#include <map>
#include <string>
#include <vector>

namespace tarvo::platforms::fixture {

using channel::MethodCall;
using channel::MethodResponder;
using channel::Value;

inline const QString kPowerShell = QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");

inline Value map(std::initializer_list<std::pair<const char *, Value>> entries) {
    Value result{Value::Map{}};
    for (const auto &[key, value] : entries) {
        result.set(key, value);
    }
    return result;
}

// The process id of a "guardCore" call (an integer of either width).
inline qint64 guardedProcessId(const MethodCall &call) {
    return call.arguments.is<std::int32_t>() ? call.arguments.as<std::int32_t>() : call.arguments.as<std::int64_t>();
}

inline Value texts(std::initializer_list<const char *> items) {
    Value::List list;
    for (const char *item : items) {
        list.emplace_back(item);
    }
    return Value(std::move(list));
}

inline Value uplinkRoute(const char *uplink = "Ethernet", const char *source = "192.168.1.20", int prefix = 0) {
    return map({{"interface", uplink}, {"kind", "uplink"}, {"prefix", prefix}, {"uplink", uplink}, {"source", source}});
}

inline Value adapter(const char *name, const char *kind, Value addresses, Value dns, Value suffixes) {
    return map({{"name", name}, {"kind", kind}, {"addresses", addresses}, {"dns", dns}, {"suffixes", suffixes}});
}

// What the host knows of one machine's network: the route to each address it may be asked
// about (anything else has no route) and its adapters.
struct FixtureNetwork {
    std::map<std::string, Value> routes;
    Value::List adapters;
};

// Names the system resolver knows; anything else fails like an unknown name.
class FixtureResolver final : public NameResolver {
public:
    std::map<QString, QStringList> names;
    QStringList asked;
    QCoro::Task<QStringList> resolve(QString host, Duration) override {
        asked.append(host);
        const auto found = names.find(host);
        if (found == names.end()) {
            throw NameLookupException(host, QStringLiteral("no such name"));
        }
        QStringList addresses = found->second;
        co_return addresses;
    }
};

class NetworkFixtureTest : public tarvo::testing::QtAppTest {
public: // tests and their case tables reach the fixture directly
    void SetUp() override {
        hostSide.setMethodCallHandler([this](const MethodCall &call, const std::shared_ptr<MethodResponder> &responder) {
            if (call.method == "notifyProxy") {
                ++proxyNotices;
                responder->success();
                return;
            }
            Value routes{Value::Map{}};
            for (const Value &address : call.arguments.as<Value::List>()) {
                queried.push_back(address.as<std::string>());
                if (const auto found = network.routes.find(address.as<std::string>()); found != network.routes.end()) {
                    routes.set(address, found->second);
                }
            }
            responder->success(map({{"routes", routes}, {"adapters", Value(network.adapters)}}));
        });
    }
    // The next PowerShell run prints `output` and exits 0.
    void scriptPowerShell(const char *output) {
        ProcessResult result;
        result.exitCode = 0;
        result.standardOutput = QString::fromUtf8(output);
        runner.scriptRun(kPowerShell, result);
    }

    tarvo::testing::FakeClock clock;
    channel::LocalMessengerPair pair;
    channel::MethodChannel hostSide{pair.host(), "tarvo/tun_monitor"};
    WindowsTunMonitor monitor{pair.app(), clock};
    FixtureResolver resolver;
    platforms::testing::FakeProcessRunner runner;
    WindowsNetworkQuery query{runner, kPowerShell};
    std::map<std::string, QString> environment;
    WindowsNetworkPath path{monitor, resolver, query, [this](const char *name) { return environment[name]; }};
    FixtureNetwork network;
    std::vector<std::string> queried;
    int proxyNotices = 0;
};

} // namespace tarvo::platforms::fixture
