/*
 * Wires the shell's service slots to the running platform. One bundle holds the messenger, process
 * runner, HTTP clients, clock and random source; the engine, the node probe and the tray bridge
 * are built from plain references into it, so they are handed out together with a copy of the
 * bundle that shares ownership of its parts. The messenger is the exception: it stays a raw
 * pointer and must outlive them. The engine, the update service and the update installer are made
 * later, when the shell calls their factories, while the probe, tray bridge and core manager exist
 * as soon as the services are returned.
 */
#include "main/shell/platform_shell_services.hpp"

#include "main/qt_app_lifecycle.hpp"

#include "platforms/factories/platform_factories.hpp"
#include "platforms/process/qt_process_runner.hpp"
#include "platforms/secure_store/channel_secure_store.hpp"
#include "platforms/update/client_update_platform_info.hpp"
#include "services/update/client_update_service.hpp"
#include "platforms/update/update_handover.hpp"
#include "platforms/update/windows_update_installer.hpp"

#include "services/control/official_control_server.hpp"
#include "base/http/curl_http_client.hpp"
#include "base/time/system_clock.hpp"

namespace tarvo::app {

ShellPlatform ShellPlatform::over(channel::BinaryMessenger &messenger) {
    // Made ahead of the braces because fields are initialised in declaration order: the runner's
    // initializer needs the clock before the `clock` field is set.
    auto clock = std::make_shared<SystemClock>();
    return {
        .messenger = &messenger,
        .runner = std::make_shared<platforms::QtProcessRunner>(*clock),
        // A development run's exit-check echo service is the dev control server, under its certificate.
        .httpClients = std::make_shared<http::CurlHttpClientFactory>(control::controlHttpClientSettings()),
        .clock = clock,
        .random = std::make_shared<SecureRandom>(),
    };
}

namespace {

// An object together with the platform it runs on, handed out as a pointer to the object.
template <typename T>
struct OnPlatform {
    // Declared before `object` on purpose: members are destroyed in reverse order, so the object
    // ends while the platform parts it refers to still exist.
    ShellPlatform platform;
    std::unique_ptr<T> object;
};

// Takes over `object` and ties a copy of the platform to its lifetime, so the caller's own
// platform may go first.
template <typename T>
std::shared_ptr<T> keptWith(const ShellPlatform &platform, std::unique_ptr<T> object) {
    auto held = std::make_shared<OnPlatform<T>>(OnPlatform<T>{platform, std::move(object)});
    // Shares the count of `held` but points at the object inside it. When the last copy goes, the
    // whole holder goes: first the object, then its shares in the platform.
    return std::shared_ptr<T>(held, held->object.get());
}

} // namespace

// The returned function owns both pointers and may be called more than once; a call makes a new
// service around the client it is given and copies `transports` instead of using it up.
std::function<std::shared_ptr<update::ClientUpdateService>(std::shared_ptr<control::ControlApiClient>)>
updateServiceFactory(std::shared_ptr<http::HttpClientFactory> transports,
                     std::shared_ptr<platforms::SecureStore> store) {
    return [transports = std::move(transports),
            store = std::move(store)](std::shared_ptr<control::ControlApiClient> client) {
        const auto info = platforms::ClientUpdatePlatformInfo::current();
        // The installation-id store reads through `store`, which the deleter keeps alive.
        return std::shared_ptr<update::ClientUpdateService>(
            new update::ControlClientUpdateService(std::move(client), info.platform, info.architecture,
                                                   QStringLiteral("stable"), update::InstallationIdStore(*store),
                                                   transports),
            [store](update::ClientUpdateService *service) { delete service; });
    };
}

// `clock` and `random` go out as raw pointers, so somebody must keep an owner of the platform's
// clock and random source for as long as the services are used. The secure store is shared between
// the shell and the update service.
AppShellServices platformShellServices(const ShellPlatform &platform, ui::AppNoticeHost &notices, QObject *owner) {
    const auto secureStore = std::make_shared<platforms::ChannelSecureStore>(*platform.messenger);
    return {
        .clock = platform.clock.get(),
        .random = platform.random.get(),
        .secureStore = secureStore,
        .createEngine =
            [platform] {
                // Runs per call, and a call makes another engine with its own copy of the
                // platform. ShellContext::engine() calls it once and keeps the result.
                return keptWith(platform, std::make_unique<platforms::ConnectionEngine>(
                                              platforms::createDefaultConnectionBackend(
                                                  *platform.messenger, *platform.runner, *platform.httpClients,
                                                  *platform.clock, *platform.random)));
            },
        .nodeProbe = keptWith(platform, platforms::createNodeProbeService(*platform.messenger, *platform.clock,
                                                                           *platform.runner, *platform.httpClients)),
        .trayBridge = keptWith(platform, platforms::createTrayBridge(*platform.messenger)),
        .coreManager = platforms::createCoreManager(),
        .exitRegionLookup = [platform](int mixedPort) -> QCoro::Task<std::optional<node::ExitRegionProbeResult>> {
            // A lambda's captures live in the closure, not in the coroutine's frame. This local is
            // in the frame, so the lookup can go on after the services that hold the closure have
            // been destroyed.
            const ShellPlatform kept = platform; // its clients outlive the lookup
            node::ExitRegionProbeService service{node::HttpExitRegionTransport(*kept.httpClients)};
            auto looking = service.lookup(mixedPort);
            co_return co_await looking;
        },
        .createUpdateService = updateServiceFactory(platform.httpClients, secureStore),
        .createUpdateInstaller = &platforms::createUpdateInstaller,
        .updatePlatform = platforms::ClientUpdatePlatformInfo::current().platform,
        .confirmUpdateHealth = &platforms::confirmUpdateHealth,
        .wasUpdateRolledBack = &platforms::wasWindowsUpdateRolledBack,
        .lifecycle = new QtAppLifecycle(owner),
        .runLanguage = std::nullopt,
        .notices = &notices,
        .pages = nullptr, // the root view's own, over its navigator
        .updateViews = nullptr,
        .afterNextFrame = {},
    };
}

} // namespace tarvo::app
