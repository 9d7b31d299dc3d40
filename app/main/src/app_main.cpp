// The application library's entry: installs the host channels and names the root view.

#include "host_channels.hpp"

#include "async/spawn.hpp"
#include "tarvo/channel/uncaught_errors.hpp"
#include "tarvo/engine/app_entry.hpp"

#include <QQmlEngine>

TARVO_APP_ENTRY bool tarvo_app_main(tarvo::engine::AppContext& context) {
    // What escapes a channel callback ends where every other escaped error of the application does.
    tarvo::channel::setUncaughtErrorSink(
        [](const char*, std::exception_ptr error) { tarvo::async::reportUncaughtError(error); });
    new tarvo::app::HostChannels(context.messenger(), &context.qmlEngine());
    context.setRootView(QUrl(QStringLiteral("qrc:/tarvo/app/Main.qml")),
                        {{QStringLiteral("version"), QStringLiteral(TARVO_APP_VERSION)}});
    return true;
}
