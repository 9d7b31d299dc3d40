// The application library's entry: the start-up of the application logic and the root view. The
// host's messenger goes to the shell alone, which answers the tray and takes the network events.

#include "main/app_entry.hpp"

#include "base/async/spawn.hpp"
#include "tarvo/channel/uncaught_errors.hpp"
#include "tarvo/engine/app_entry.hpp"

#include <QQmlEngine>

TARVO_APP_ENTRY bool tarvo_app_main(tarvo::engine::AppContext& context) {
    // What escapes a channel callback ends where every other escaped error of the application does.
    tarvo::channel::setUncaughtErrorSink(
        [](const char*, std::exception_ptr error) { tarvo::async::reportUncaughtError(error); });
    auto *entry = new tarvo::app::AppEntry(
        context.qmlEngine(), tarvo::app::AppEntry::standardServices(context.messenger(), context.arguments(),
                                                                   context.assetsPath(), context.afterNextFrame()));
    tarvo::app::NivraApp *root = entry->start();
    if (root == nullptr) {
        return false;
    }
    context.setRootView(QUrl(QStringLiteral("qrc:/tarvo/app/Main.qml")),
                        {{QStringLiteral("app"), QVariant::fromValue(root)}});
    return true;
}
