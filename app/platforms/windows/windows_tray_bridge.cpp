#include "platforms/windows/windows_tray_bridge.hpp"

#include "base/async/future.hpp"
#include "base/async/spawn.hpp"
#include "base/errors/app_exception.hpp"

#include <memory>

namespace tarvo::platforms {
namespace {

using channel::MethodCall;
using channel::MethodResponder;
using channel::MethodResult;

// Runs the shell's handler for one tray request and answers the host when it has finished.
QCoro::Task<void> runTrayAction(TrayActionHandler handler, TrayAction action,
                                std::shared_ptr<MethodResponder> responder) {
    try {
        co_await handler(action);
        responder->success();
    } catch (...) {
        responder->error("tray_action_failed", describeException(std::current_exception()).toStdString());
    }
}

} // namespace

WindowsTrayBridge::WindowsTrayBridge(channel::BinaryMessenger &messenger) : _channel(messenger, "nivra/tray") {}

void WindowsTrayBridge::registerHandler(TrayActionHandler handler) {
    _channel.setMethodCallHandler(
        [handler = std::move(handler)](const MethodCall &call, const std::shared_ptr<MethodResponder> &responder) {
            const auto action = trayActionFromName(QString::fromStdString(call.method));
            if (!action) {
                // "Unsupported tray method: <name>"; the codec's not-implemented answer carries no text.
                responder->notImplemented();
                return;
            }
            async::spawn(runTrayAction(handler, *action, responder));
        });
}

void WindowsTrayBridge::unregister() { _channel.setMethodCallHandler({}); }

QCoro::Task<void> WindowsTrayBridge::notifyConnectionState(QString name) {
    return notify("setConnectionState", std::move(name));
}

QCoro::Task<void> WindowsTrayBridge::notifyLanguage(QString name) { return notify("setLanguage", std::move(name)); }

QCoro::Task<void> WindowsTrayBridge::notify(std::string method, QString name) {
    async::Promise<MethodResult> answer;
    _channel.invokeMethod(method, channel::Value(name.toStdString()),
                          [answer](const MethodResult &result) { answer.complete(result); });
    const MethodResult result = co_await answer.future();
    // A host without a tray, or one whose tray failed, must not disturb the connection flow.
    if (result.kind() == MethodResult::Kind::notImplemented) {
        throw StateException(QStringLiteral("the tray does not know \"%1\"").arg(QString::fromStdString(method)));
    }
}

} // namespace tarvo::platforms
