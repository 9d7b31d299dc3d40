/*
 * Turns requests to the host into channel calls and decodes the untyped replies into routes,
 * readiness states and booleans. Requests pass through call, which waits for the answer and throws
 * HostChannelException unless it is a success; readiness and cancelWait absorb that exception, the
 * others let it through. Events travel the other way: the shared Changes object holds a channel
 * and the listeners, and sets a handler while it has any. Coroutines may still be suspended when
 * the monitor is destroyed, so they work on locals or check a weak pointer after waiting.
 */
#include "platforms/windows/windows_tun_monitor.hpp"

#include "base/async/future.hpp"
#include "base/async/spawn.hpp"
#include "base/enums/member_names.hpp"

#include "tarvo/channel/method_channel.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace tarvo::platforms {
namespace {

using channel::MethodResult;
using channel::Value;

constexpr char kChannelName[] = "tarvo/tun_monitor";

// Serves both directions, name to word and word to state. A new TunReadiness member needs a row
// here and a larger count; until then parseTunReadiness turns its word into checkFailed.
constexpr MemberNames<TunReadiness, 8> kReadinessNames("TunReadiness", {{
    {TunReadiness::ready, "ready"},
    {TunReadiness::adapterMissing, "adapterMissing"},
    {TunReadiness::adapterStarting, "adapterStarting"},
    {TunReadiness::adapterDown, "adapterDown"},
    {TunReadiness::routesPending, "routesPending"},
    {TunReadiness::coreExited, "coreExited"},
    {TunReadiness::cancelled, "cancelled"},
    {TunReadiness::checkFailed, "checkFailed"},
}});

// Being noreturn lets integerAt end on this call without a return value.
[[noreturn]] void failType(const QString &what) {
    throw TypeException(QStringLiteral("networkPaths: %1").arg(what));
}

// A missing key and a null both give an empty string, so the host may leave a field out; a value
// of another type fails the whole reply.
QString textAt(const Value &map, const char *key) {
    const Value *value = map.find(key);
    if (value == nullptr || value->isNull()) {
        return {};
    }
    const auto *text = value->getIf<std::string>();
    if (text == nullptr) {
        failType(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    }
    return QString::fromStdString(*text);
}

// The codec may deliver an integer in either width, so both are accepted. Missing or null gives
// nullopt, which stays distinct from a real 0.
std::optional<int> integerAt(const Value &map, const char *key) {
    const Value *value = map.find(key);
    if (value == nullptr || value->isNull()) {
        return std::nullopt;
    }
    if (const auto *small = value->getIf<std::int32_t>()) {
        return *small;
    }
    if (const auto *large = value->getIf<std::int64_t>()) {
        // Clamping keeps the sign and avoids wrap-around: 5000000000 becomes 2147483647, where a
        // plain cast could give an unrelated number.
        return static_cast<int>(std::clamp<std::int64_t>(*large, INT32_MIN, INT32_MAX));
    }
    failType(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
}

// The values are matched by position, so this order must follow the members of WindowsRoute. Most
// are strings, and the compiler would not notice two of them swapped.
WindowsRoute routeFrom(const Value &map) {
    return WindowsRoute{textAt(map, "interface"), textAt(map, "kind"),   textAt(map, "ras"),
                        textAt(map, "product"),   integerAt(map, "prefix"), textAt(map, "uplink"),
                        textAt(map, "source")};
}

// A null reply counts as "no", while any other type that is not a boolean throws, naming the
// method.
bool falseOnNull(const Value &reply, const char *method) {
    if (reply.isNull()) {
        return false;
    }
    const auto *answer = reply.getIf<bool>();
    if (answer == nullptr) {
        throw TypeException(QStringLiteral("%1: the reply is not a boolean").arg(QLatin1String(method)));
    }
    return *answer;
}

} // namespace

QString tunReadinessName(TunReadiness readiness) { return kReadinessNames.name(readiness); }

QString tunReadinessText(TunReadiness readiness) { return kReadinessNames.text(readiness); }

TunReadiness parseTunReadiness(const QString &word) {
    return kReadinessNames.find(word).value_or(TunReadiness::checkFailed);
}

// The base class is built first and only copies the strings into its text, so moving code and
// message into the members afterwards is sound. The text reads like "tarvo/tun_monitor guardCore:
// the host does not know the method (not_implemented)".
HostChannelException::HostChannelException(Kind kind, QString method, QString code, QString message)
    : AppException(QStringLiteral("tarvo/tun_monitor %1: %2 (%3)").arg(method, message, code)), _kind(kind),
      _code(std::move(code)), _message(std::move(message)) {}

WindowsPaths::WindowsPaths(Routes routes, channel::Value::List adapters)
    : _routes(std::move(routes)), _adapters(std::move(adapters)) {}

// Null gives empty paths, and so does a map without "routes" and "adapters". The two parts differ
// in strictness: one malformed route rejects the whole reply, but a malformed adapter is merely
// dropped.
WindowsPaths WindowsPaths::fromReply(const Value &reply) {
    Routes routes;
    Value::List adapters;
    if (reply.isNull()) {
        return {};
    }
    if (!reply.is<Value::Map>()) {
        failType(QStringLiteral("the reply is not a map"));
    }
    if (const Value *routeMap = reply.find("routes"); routeMap != nullptr && !routeMap->isNull()) {
        const auto *entries = routeMap->getIf<Value::Map>();
        if (entries == nullptr) {
            failType(QStringLiteral("\"routes\" is not a map"));
        }
        for (const auto &[key, value] : *entries) {
            const auto *address = key.getIf<std::string>();
            if (address == nullptr || !value.is<Value::Map>()) {
                failType(QStringLiteral("a route is not a text key with a map"));
            }
            routes.emplace_back(QString::fromStdString(*address), routeFrom(value));
        }
    }
    if (const Value *list = reply.find("adapters"); list != nullptr && !list->isNull()) {
        const auto *elements = list->getIf<Value::List>();
        if (elements == nullptr) {
            failType(QStringLiteral("\"adapters\" is not a list"));
        }
        // Elements that are not maps are left out here, so users of adapters() can rely on each
        // element being a map.
        std::copy_if(elements->begin(), elements->end(), std::back_inserter(adapters),
                     [](const Value &adapter) { return adapter.is<Value::Map>(); });
    }
    return WindowsPaths(std::move(routes), std::move(adapters));
}

// Compares the address as exact text, so it has to be spelled as in the reply's key; another
// notation of the same IPv6 address is not found. The pointer refers into this object and must not
// outlive it.
const WindowsRoute *WindowsPaths::route(const QString &address) const {
    const auto found = std::find_if(_routes.begin(), _routes.end(),
                                    [&address](const auto &entry) { return entry.first == address; });
    return found == _routes.end() ? nullptr : &found->second;
}

// Works only if the probe address was among those asked for, since an address without a route
// counts as unreachable. A route of kind "tarvo" with an empty uplink gives false; kind "ras" with
// an empty uplink gives true.
bool WindowsPaths::reachable(const char *probeAddress) const {
    const WindowsRoute *probe = route(QLatin1String(probeAddress));
    if (probe == nullptr) {
        return false;
    }
    return !probe->uplink.isEmpty() || probe->foreignVpn();
}

bool WindowsPaths::ipv4() const { return reachable(kIpv4ProbeAddress); }

bool WindowsPaths::ipv6() const { return reachable(kIpv6ProbeAddress); }

// The channel, and the listeners of the host's change events. Subscriptions may outlive the
// monitor; they then only remove themselves.
struct WindowsTunMonitor::Changes {
    // Null once the monitor is destroyed, which is why add and remove test it first.
    std::unique_ptr<channel::MethodChannel> channel;
    // Keyed by rising ids, so listeners are called in the order they subscribed.
    std::map<int, std::function<void()>> listeners;
    int nextId = 0;

    // Only the first listener installs the handler; later ones share it. The caller passes the
    // owning pointer as `self` so that a weak one can be made from it.
    void add(int id, std::function<void()> listener, const std::shared_ptr<Changes> &self) {
        const bool first = listeners.empty();
        listeners.emplace(id, std::move(listener));
        if (first && channel) {
            // The handler lives in the channel that this object owns. A shared pointer captured
            // there would form a cycle and keep both alive for good.
            std::weak_ptr<Changes> weak = self;
            channel->setMethodCallHandler(
                [weak](const channel::MethodCall &call, const std::shared_ptr<channel::MethodResponder> &responder) {
                    // Answered before the method is looked at, so the host gets a success for
                    // unknown methods as well and never waits for the listeners.
                    responder->success();
                    if (call.method == "networkChanged") {
                        // Delivery runs after the channel's handler has returned, so a listener
                        // may drop the last subscription, and with it the handler, without
                        // destroying code that is still running.
                        async::runLater([weak] {
                            if (const auto changes = weak.lock()) {
                                changes->deliver();
                            }
                        });
                    }
                });
        }
    }

    // The erase result matters: an id that is already gone, as after the monitor's destructor,
    // must not touch the handler again.
    void remove(int id) {
        if (listeners.erase(id) != 0 && listeners.empty() && channel) {
            channel->setMethodCallHandler({});
        }
    }

    void deliver() {
        // A listener may cancel itself or others while the event is delivered.
        std::vector<int> ids;
        for (const auto &entry : listeners) {
            ids.push_back(entry.first);
        }
        // Works from the copied ids and looks each one up again, so a listener cancelled by an
        // earlier one is skipped. One added during delivery is not in the copy and waits for the
        // next event.
        for (const int id : ids) {
            if (const auto listener = listeners.find(id); listener != listeners.end()) {
                // Copied because the listener may end its own subscription, which erases the map
                // entry while the function is still running.
                const std::function<void()> callback = listener->second;
                async::invokeReportingErrors(callback);
            }
        }
    }
};

namespace {

// Holds the change state weakly, so a subscription that outlives the monitor finds nothing to lock
// and its destructor does nothing.
class ChangeSubscription final : public NetworkChangeSubscription {
public:
    template <typename ChangesPtr>
    ChangeSubscription(const ChangesPtr &changes, int id) : _changes(changes), _id(id) {}
    ~ChangeSubscription() override {
        if (const auto changes = _changes.lock()) {
            changes->remove(_id);
        }
    }

private:
    std::weak_ptr<WindowsTunMonitor::Changes> _changes;
    int _id;
};

} // namespace

WindowsTunMonitor::WindowsTunMonitor(channel::BinaryMessenger &messenger, Clock &clock)
    : _messenger(messenger), _clock(clock), _changes(std::make_shared<Changes>()) {
    // This channel is for incoming events; outgoing requests create their own in call.
    _changes->channel = std::make_unique<channel::MethodChannel>(messenger, kChannelName);
}

WindowsTunMonitor::~WindowsTunMonitor() {
    // If a listener destroys the monitor, deliver still holds the change state. With the list
    // emptied, its remaining ids are no longer found and no further listener is called.
    _changes->listeners.clear();
    _changes->channel.reset(); // removes the handler it set
}

// Sends one request and suspends until the host's answer completes the promise, whose copy in the
// callback feeds the same future. After the wait only locals are used, so the monitor may be gone
// by then.
QCoro::Task<Value> WindowsTunMonitor::call(std::string method, Value arguments) {
    async::Promise<MethodResult> answer;
    // A call of its own, so that the reply reaches it even after the monitor is gone.
    channel::MethodChannel caller(_messenger, kChannelName);
    caller.invokeMethod(method, std::move(arguments), [answer](const MethodResult &result) { answer.complete(result); });
    const async::Future<MethodResult> pending = answer.future();
    const MethodResult result = co_await pending;
    const QString name = QString::fromStdString(method);
    switch (result.kind()) {
    case MethodResult::Kind::success:
        co_return result.value();
    case MethodResult::Kind::error:
        throw HostChannelException(HostChannelException::Kind::error, name,
                                   QString::fromStdString(result.error().code),
                                   QString::fromStdString(result.error().message));
    case MethodResult::Kind::notImplemented:
        // Reported as an error with a code of its own, not as `missing`: here the channel was
        // served, but not this method.
        throw HostChannelException(HostChannelException::Kind::error, name, QStringLiteral("not_implemented"),
                                   QStringLiteral("the host does not know the method"));
    case MethodResult::Kind::channelMissing:
        break;
    }
    throw HostChannelException(HostChannelException::Kind::missing, name, QStringLiteral("channel_missing"),
                               QStringLiteral("the host serves no network services"));
}

// A failed call and a null reply both become checkFailed, as does an unknown word. A reply of
// another type is a broken protocol and still throws TypeException.
QCoro::Task<TunReadiness> WindowsTunMonitor::readiness(std::string method, Value arguments) {
    Value reply;
    try {
        auto calling = call(std::move(method), std::move(arguments));
        Value answered = co_await calling;
        reply = std::move(answered);
    } catch (const HostChannelException &) {
        co_return TunReadiness::checkFailed;
    }
    const auto *word = reply.getIf<std::string>();
    if (word == nullptr && !reply.isNull()) {
        throw TypeException(QStringLiteral("the readiness reply is not a word"));
    }
    co_return word == nullptr ? TunReadiness::checkFailed : parseTunReadiness(QString::fromStdString(*word));
}

QCoro::Task<Value> WindowsTunMonitor::pathsReply(QStringList addresses) {
    Value::List destinations;
    for (const QString &address : addresses) {
        destinations.emplace_back(address.toStdString());
    }
    return call("networkPaths", Value(std::move(destinations)));
}

QCoro::Task<WindowsPaths> WindowsTunMonitor::paths(QStringList addresses) {
    auto calling = pathsReply(std::move(addresses));
    const Value reply = co_await calling;
    co_return WindowsPaths::fromReply(reply);
}

QCoro::Task<TunReadiness> WindowsTunMonitor::waitForReady(Duration timeout) {
    // Whole milliseconds; the fraction is dropped.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    Value arguments;
    // A negative timeout is sent as 0.
    arguments.set("timeoutMs", Value(static_cast<std::int64_t>(std::max<std::int64_t>(0, milliseconds))));
    return readiness("waitForReady", std::move(arguments));
}

QCoro::Task<TunReadiness> WindowsTunMonitor::currentState() { return readiness("queryState", {}); }

QCoro::Task<bool> WindowsTunMonitor::ownsListeners(qint64 processId, int mixedPort, int controlPort) {
    // The host reads these by position: process id in 64 bits, then the mixed port, then the
    // control port.
    Value::List arguments{Value(static_cast<std::int64_t>(processId)), Value(std::int32_t(mixedPort)),
                          Value(std::int32_t(controlPort))};
    auto calling = call("ownsListeners", Value(std::move(arguments)));
    const Value reply = co_await calling;
    co_return falseOnNull(reply, "ownsListeners");
}

QCoro::Task<bool> WindowsTunMonitor::guardCore(qint64 processId) {
    auto calling = call("guardCore", Value(static_cast<std::int64_t>(processId)));
    const Value reply = co_await calling;
    co_return falseOnNull(reply, "guardCore");
}

QCoro::Task<void> WindowsTunMonitor::cancelWait() {
    try {
        auto calling = call("cancelWait", {});
        co_await calling;
    } catch (const HostChannelException &) {
        // A stop path must not fail here; a wait the host still holds ends by its own limit.
    }
}

// The reply's value is ignored, but unlike cancelWait a channel failure reaches the caller.
QCoro::Task<void> WindowsTunMonitor::notifyProxy() {
    auto notified = call("notifyProxy", {});
    co_await notified;
}

// Queries at least once, even with a limit of zero, then again after each pause while the state is
// in `continuing`. A state outside that list, checkFailed included, ends the wait at once. The
// deadline is tested before a pause, so the total can exceed the limit by one pause and one query.
QCoro::Task<TunReadiness> WindowsTunMonitor::waitWhile(Duration limit, std::vector<TunReadiness> continuing) {
    // The monitor may be destroyed between two queries: the loop then ends with the last state
    // read and touches nothing of the monitor any more.
    const std::weak_ptr<Changes> alive = _changes;
    // Taken as a local reference because the loop condition runs after a wait, when reading _clock
    // through a destroyed monitor would be invalid. The clock itself must outlive the wait.
    Clock &clock = _clock;
    const Duration deadline = clock.monotonic() + limit;
    TunReadiness state = co_await currentState();
    while (std::find(continuing.begin(), continuing.end(), state) != continuing.end() &&
           clock.monotonic() < deadline) {
        auto pausing = sleep(clock, std::chrono::milliseconds(100));
        co_await pausing;
        if (alive.expired()) {
            break;
        }
        state = co_await currentState();
    }
    co_return state;
}

// An adapter that is down already counts as not ready and ends this wait.
QCoro::Task<TunReadiness> WindowsTunMonitor::waitForNotReady() {
    return waitWhile(std::chrono::seconds(2),
                     {TunReadiness::ready, TunReadiness::adapterStarting, TunReadiness::routesPending});
}

// adapterDown also keeps this wait going, because an adapter that is down still exists;
// adapterMissing is the state that normally ends it.
QCoro::Task<TunReadiness> WindowsTunMonitor::waitForReusable() {
    return waitWhile(std::chrono::seconds(5), {TunReadiness::ready, TunReadiness::adapterStarting,
                                               TunReadiness::routesPending, TunReadiness::adapterDown});
}

// The caller must keep the returned object: dropping it removes the listener immediately.
std::unique_ptr<NetworkChangeSubscription> WindowsTunMonitor::changes(std::function<void()> listener) {
    const int id = _changes->nextId++;
    _changes->add(id, std::move(listener), _changes);
    return std::make_unique<ChangeSubscription>(_changes, id);
}

} // namespace tarvo::platforms
