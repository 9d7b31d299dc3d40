#include "shell_road.hpp"

#include "demo_data.hpp"

#include "services/control/official_control_server.hpp"
#include "platforms/registry/registry_access.hpp"

#include <QFile>

#include <nlohmann/json.hpp>

namespace tarvo::testing {

namespace {

using namespace std::chrono_literals;

// The user's folder and core folder of the backend ("NIVRA" under APPDATA, as on Windows).
const QString kCoreFolder = QStringLiteral("NIVRA");

} // namespace

ShellRoad::ShellRoad() : ShellRoad(Options{}) {}

ShellRoad::ShellRoad(Options given)
    : options(given), refusingPort(unusedLoopbackPort()),
      target([](QTcpSocket &socket, const ReceivedRequest &) { LoopbackHttpServer::respond(socket, 200, "hello"); }),
      settingsFile(folder.filePath(QStringLiteral("proxy-settings.json")).toStdString()) {
    // Without listening nodes there are no ports for the seed. Returning here leaves the server,
    // the clients and the registry unset, which is why problem() has to be checked before anything
    // else is called.
    if (!nodes.listening()) {
        return;
    }
    DevControlServerProcess::Options serverOptions;
    serverOptions.seedFile = writeSeed();
    // The echo host is added only when it differs from the server's first address, so that address
    // is not listed twice.
    if (options.echoHost != serverOptions.addresses.front()) {
        serverOptions.addresses.append(options.echoHost);
    }
    server = std::make_unique<DevControlServerProcess>(serverOptions);
    clientSettings = std::make_unique<DevClientSettings>(*server);
    // The client's core fails to start on the refusing node, as a core fails on a node it cannot use.
    qputenv("TARVO_STAND_IN_REFUSE_NODE", QByteArray::number(refusingPort));
    // The exit check asks the server's echo service, under the server's certificate.
    QUrl echo(server->url() + QStringLiteral("/echo/"));
    echo.setHost(options.echoHost);
    qputenv("TARVO_DEV_ECHO_URL", echo.toString().toUtf8());
    // An option can point the probes elsewhere, for example at a listener that never answers.
    // These variables hold for the whole process, so two roads must not live at the same time.
    qputenv("TARVO_DEV_PROBE_URL", options.probeUrl.value_or(server->url() + QStringLiteral("/generate_204")).toUtf8());
    clients = std::make_unique<http::CurlHttpClientFactory>(control::controlHttpClientSettings());
    // This registry, the one given to the path services and the network query are separate objects
    // over the same file. That is how proxySetting() and snapshotKept() see what the backend
    // wrote.
    registry = std::make_unique<platforms::ProxySettingsFileRegistry>(settingsFile);
    pathServices = std::make_unique<platforms::WindowsPathServices>(
        pair.app(), std::make_unique<platforms::ProxySettingsFileRegistry>(settingsFile),
        std::make_unique<platforms::StandInNetworkQuery>(settingsFile), *clients, clock);
    core = std::make_shared<platforms::WindowsCoreManager>(platforms::SingBoxCoreManager(
        installation.folder.path(), folder.filePath(kCoreFolder), platforms::CoreFileSet::standIn()));
    probes = platforms::createNodeProbeService(pair.app(), core, clock, runner, *clients);
    client = control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()),
                                               control::ControlApiClient::Services::standard());
    // The user's own proxy is in place before any connection, so a test can tell whether it was
    // put back afterwards.
    RoadLoop::await(registry->write(QString::fromLatin1(platforms::kInternetSettingsKey), QStringLiteral("ProxyServer"),
                                    {QStringLiteral("REG_SZ"), kUserProxy}));
    // The host may signal a change while the same text is still up, so a text equal to the last
    // recorded one is skipped: A, A, B, A is kept as A, B, A. The same notice shown twice in a row
    // therefore counts once.
    _noticeWatch = QObject::connect(&notices, &ui::AppNoticeHost::changed, [this] {
        if (notices.shown() && (shownNotices.isEmpty() || shownNotices.back() != notices.text())) {
            shownNotices.append(notices.text());
            events->note(QStringLiteral("shell: notice ") + notices.text());
        }
    });
}

// The shell and its engine end first and the variables are removed last, so a stop that is still
// running sees the same environment as the start did.
ShellRoad::~ShellRoad() {
    QObject::disconnect(_noticeWatch);
    endShell();
    qunsetenv("TARVO_DEV_ECHO_URL");
    qunsetenv("TARVO_DEV_PROBE_URL");
    qunsetenv("TARVO_STAND_IN_REFUSE_NODE");
}

// Returns the first thing that keeps the road from being used, or an empty string. It does not
// look at the control server.
QString ShellRoad::problem() const {
    if (!nodes.listening()) {
        return QStringLiteral("the node stand-ins did not serve their ports");
    }
    if (!installation.shipped) {
        return QStringLiteral("the stand-in core could not be laid out");
    }
    if (!target.isListening()) {
        return QStringLiteral("the loopback server does not listen");
    }
    return {};
}

// Keeps the demo seed's accounts and other entries and replaces only the nodes and the lease
// lengths. If the demo file cannot be read, the parser gets empty text and throws.
QString ShellRoad::writeSeed() const {
    QFile demo(QStringLiteral(TARVO_DEMO_SEED_FILE));
    (void)demo.open(QIODevice::ReadOnly);
    auto seed = nlohmann::ordered_json::parse(demo.readAll().toStdString());
    // All three links share the user id and the host and differ in port and name, so the port
    // alone tells the nodes apart; connectedNode() relies on that.
    const auto node = [](const QString &id, const char *name, const char *country, quint16 port) {
        return nlohmann::ordered_json{
            {"id", id.toStdString()},
            {"name", name},
            {"protocol", "vless"},
            {"countryCode", country},
            {"config", "vless://6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b@127.0.0.1:" + std::to_string(port) +
                           "?encryption=none&type=tcp#" + name}};
    };
    seed["nodes"] = {node(kFirstNode, "One", "DE", nodes.ports().at(0)),
                     node(kSecondNode, "Two", "DE", nodes.ports().at(1)),
                     node(kRefusingNode, "Refusing", "NL", refusingPort)};
    seed["leaseSeconds"] = options.lease.count();
    seed["leaseGraceSeconds"] = options.leaseGrace.count();
    const QString path = folder.filePath(QStringLiteral("seed.json"));
    QFile file(path);
    (void)file.open(QIODevice::WriteOnly);
    // The file is closed, and so flushed, when it goes out of scope on return, before the server
    // is started with this path.
    file.write(QByteArray::fromStdString(seed.dump()));
    return path;
}

std::shared_ptr<platforms::ConnectionEngine> ShellRoad::makeEngine() {
    platforms::WindowsConnectionBackend::Timing timing;
    timing.tun = options.tun;
    // APPDATA leads to the road's temporary folder, which keeps the backend's files off the real
    // profile; any other variable reads as empty. The name is compared as a string_view because
    // comparing two char pointers would compare addresses.
    auto backend = std::make_unique<platforms::WindowsConnectionBackend>(
        platforms::ConnectionPathServices{pathServices->tunMonitor(), pathServices->networkPath(),
                                          pathServices->systemProxy(), pathServices->exitVerifier()},
        *core, runner, *clients, clock, random,
        [this](const char *name) { return name == std::string_view("APPDATA") ? folder.path() : QString(); }, timing);
    return std::make_shared<platforms::ConnectionEngine>(std::make_unique<RecordingBackend>(std::move(backend), events));
}

app::AppShellServices ShellRoad::services() {
    // Clock, random source, lifecycle and notices are handed over as plain pointers to the road's
    // members, so the shell must not outlive the road.
    return {
        .clock = &clock,
        .random = &random,
        .secureStore = store,
        .createEngine =
            [this] {
                auto made = makeEngine();
                // Only a weak reference is kept, so the road does not prolong the engine's life
                // and endShell() can tell when its last holder has let go.
                _engine = made;
                return made;
            },
        .nodeProbe = probes,
        .trayBridge = tray,
        .coreManager = core,
        .exitRegionLookup = {}, // the geolocation services are outside this machine
        .createUpdateService = createUpdateService,
        .createUpdateInstaller = createUpdateInstaller,
        .updatePlatform = QStringLiteral("windows"),
        .confirmUpdateHealth = []() -> QCoro::Task<void> { co_return; },
        .wasUpdateRolledBack = [] { return false; },
        .lifecycle = &lifecycle,
        .runLanguage = ui::AppLanguage::english,
        .notices = &notices,
        .pages = std::make_shared<app::RecordingShellPages>(),
        .updateViews = updateViews,
        .afterNextFrame = {},
    };
}

app::AppShellInputs ShellRoad::inputs(std::optional<control::ControlSession> session) {
    return {
        .onLanguageChanged = {},
        .version = QStringLiteral("1.6.0"),
        .buildNumber = 81,
        .runtime = nullptr,
        .controlClient = client,
        .controlBaseUrl = client->baseUri().toString(),
        .session = std::move(session),
        .showAuth =
            [this](bool connect, std::optional<QString> nodeId) {
                // Recorded as flag and node: a request to connect to node-a gives "1:node-a", one
                // without connecting or a node gives "0:".
                authRequests.append(QStringLiteral("%1:%2").arg(connect).arg(nodeId.value_or(QString())));
            },
        .gateIdle = true,
    };
}

// The device is registered with the login's access token, and the token that returns is then bound
// to the session, so the three calls cannot change places. A later call keeps the running shell
// and hands it the new session, as a change of account does.
void ShellRoad::signIn(std::optional<control::ControlConnectionRequest> requested) {
    const auto login =
        RoadLoop::await(client->login(QString::fromLatin1(kMember), QString::fromLatin1(kMemberPassword)), 20s);
    control::ControlDeviceRegistration registration;
    registration.clientIdentifier = QStringLiteral("shell-road-pc");
    registration.name = QStringLiteral("Road PC");
    registration.platform = QStringLiteral("windows");
    registration.systemVersion = QStringLiteral("Windows 11");
    registration.appVersion = QStringLiteral("1.6.0");
    registration.model = QStringLiteral("Desktop");
    const auto device = RoadLoop::await(client->registerDevice(login.accessToken, registration), 20s);
    (void)RoadLoop::await(client->bindDeviceSession(login.accessToken, device.deviceToken), 20s);
    _accessToken = login.accessToken;
    _requested = std::move(requested);

    control::ControlSession session;
    // The request is handed out once; a second call finds nothing, so the same connection is not
    // started again.
    session.takeRequestedConnection = [this] { return std::exchange(_requested, std::nullopt); };
    session.client = client;
    session.user = login.user;
    session.accessToken = login.accessToken;
    session.deviceToken = device.deviceToken;
    session.logout = [this, access = login.accessToken]() -> QCoro::Task<void> {
        // The local copy lives in the coroutine's frame and keeps the client alive across the
        // wait, even if the session holding this lambda is replaced meanwhile.
        const auto kept = client;
        auto ending = kept->logout(access);
        co_await ending;
    };
    if (shell) {
        shell->setInputs(inputs(std::move(session)));
    } else {
        shell = std::make_unique<app::AppShell>(inputs(std::move(session)), services());
        // Connected after the shell is stored, because noteShellState() reads it through that
        // member. Changes signalled during construction are not noted.
        _shellWatch = QObject::connect(shell.get(), &app::AppShell::changed, [this] { noteShellState(); });
    }
    settle();
}

void ShellRoad::signOut() {
    // Taking the token out means a second call sends no further logout to the server.
    if (const auto access = std::exchange(_accessToken, std::nullopt)) {
        RoadLoop::await(client->logout(*access), 20s);
    }
    shell->setInputs(inputs(std::nullopt));
    settle();
}

// Does nothing without a shell, so the destructor can call it after a test already has. If no
// engine was ever made, the weak reference counts as expired and the wait ends at once.
void ShellRoad::endShell() {
    if (!shell) {
        return;
    }
    QObject::disconnect(_shellWatch);
    shell.reset();
    // The stop that the shell's end started runs on with the engine it holds.
    waitFor([this] { return _engine.expired(); }, 20s);
    settle();
}

void ShellRoad::press(std::chrono::milliseconds limit) {
    RoadLoop::await(shell->context().connection.pressConnection(), limit);
}

bool ShellRoad::connectNode(const QString &id, std::chrono::milliseconds limit) {
    return RoadLoop::await(shell->context().connection.connectNode(indexOf(id)), limit);
}

void ShellRoad::requestExit() { RoadLoop::await(tray->handler(platforms::TrayAction::requestExit), 30s); }

bool ShellRoad::engineRunning() const {
    const auto running = engine();
    return running && running->isRunning();
}

// The position holds only until the node list changes. An unknown id gives -1, which connectNode()
// passes on unchecked.
int ShellRoad::indexOf(const QString &id) const {
    const auto &cards = state()._nodes;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (cards[i].controlNodeId == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Finds the card by the port of the active connection. Cards without a profile, as before a lease,
// are passed over; no connection or no match gives an empty string.
QString ShellRoad::connectedNode() const {
    const auto running = engine();
    const auto active = running ? running->backend().activeConnection() : std::nullopt;
    if (!active) {
        return {};
    }
    for (const auto &card : state()._nodes) {
        if (card.profile && card.profile->connection().port == active->profile().connection().port) {
            return card.controlNodeId.value_or(QString());
        }
    }
    return {};
}

// Sends the request through the core's local proxy port, so it succeeds only if the connection
// carries traffic. A missing connection, a timeout or any other exception gives false.
QCoro::Task<bool> ShellRoad::fetch() {
    const auto running = engine();
    const auto active = running ? running->backend().activeConnection() : std::nullopt;
    if (!active) {
        co_return false;
    }
    http::HttpRequest request;
    request.url = QUrl(QString::fromLatin1(target.url("/hello")));
    request.proxy = http::ProxyRoute::httpProxy(QStringLiteral("127.0.0.1"), static_cast<quint16>(active->mixedPort()));
    request.timeouts.total = 5s;
    try {
        const auto fetching = clients->create();
        auto sending = fetching->send(request);
        const http::HttpResponse response = co_await sending;
        co_return response.head.status == 200 && response.body == "hello";
    } catch (...) {
        co_return false;
    }
}

// The limit is longer than the request's own 5 s, so a stalled connection ends as false before
// this wait runs out.
bool ShellRoad::fetchThroughConnection() { return RoadLoop::await(fetch(), 10s); }

std::optional<QString> ShellRoad::proxySetting(const char *name) {
    const auto value =
        RoadLoop::await(registry->read(QString::fromLatin1(platforms::kInternetSettingsKey), QString::fromLatin1(name)));
    return value ? std::optional(value->data) : std::nullopt;
}

// Only the presence of the value counts, not what it holds.
bool ShellRoad::snapshotKept() {
    return RoadLoop::await(registry->read(QString::fromLatin1(platforms::kProxyRecoveryKey), QStringLiteral("Active")))
        .has_value();
}

int ShellRoad::runningCores() const { return host.cores.running(); }

bool ShellRoad::killCore() { return host.cores.killNewest(); }

void ShellRoad::noteShellState() {
    const auto &shown = state();
    const auto selected = shown._selectedNode();
    const QString seen = QStringLiteral("shown %1, recovering=%2 routeSwitching=%3 syncing=%4 selected=%5")
                             .arg(shell->connectionState())
                             .arg(shown._recoveringConnection)
                             .arg(shown._routeSwitching)
                             .arg(shown._stateSyncInFlight)
                             .arg(selected ? selected->controlNodeId.value_or(QStringLiteral("?")) : QStringLiteral("none"));
    // The shell signals changes more often than these fields change, so a line equal to the last
    // one is dropped. A selected node without a control id shows as "?", no selection as "none".
    if (seen != _shellSeen) {
        _shellSeen = seen;
        events->note(QStringLiteral("shell: ") + seen);
    }
}

} // namespace tarvo::testing
