#pragma once

#include "main/shell/app_shell_services.hpp"

#include "base/http/http_client.hpp"
#include "platforms/process/process_runner.hpp"

#include "tarvo/channel/messenger.hpp"

#include <QObject>

#include <memory>

namespace tarvo::app {

// What the application's connection runs on: the host program's messenger and the one process
// runner, HTTP client factory, clock and random source of the application. Shared, so that an
// engine still stopping after the shell's end keeps them.
struct ShellPlatform {
    channel::BinaryMessenger *messenger = nullptr; // the host's, as long as the program runs
    std::shared_ptr<platforms::ProcessRunner> runner;
    std::shared_ptr<http::HttpClientFactory> httpClients;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<RandomSource> random;

    [[nodiscard]] static ShellPlatform over(channel::BinaryMessenger &messenger);
};

// The update service that the shell makes for its control client: this platform's releases on the
// "stable" channel, fetched over `transports`, with the installation id kept in `store`.
[[nodiscard]] std::function<std::shared_ptr<update::ClientUpdateService>(std::shared_ptr<control::ControlApiClient>)>
updateServiceFactory(std::shared_ptr<http::HttpClientFactory> transports,
                     std::shared_ptr<platforms::SecureStore> store);

// The product's shell services on `platform`: secure store, engine, probe, tray bridge, core
// manager, update service and update installer of the running platform, over the root view's
// notices. The lifecycle source is a child of `owner`.
[[nodiscard]] AppShellServices platformShellServices(const ShellPlatform &platform, ui::AppNoticeHost &notices,
                                                     QObject *owner);

} // namespace tarvo::app
