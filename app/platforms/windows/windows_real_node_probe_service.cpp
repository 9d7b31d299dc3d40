#include "platforms/windows/windows_real_node_probe_service.hpp"

#include "platforms/folders/app_folders.hpp"
#include "platforms/windows/windows_session_config.hpp"

#include "platforms/files/qt_held_folder.hpp"

#include "base/async/when_all.hpp"
#include "services/connection/sing_box_config_builder.hpp"
#include "base/errors/app_exception.hpp"
#include "base/errors/connection_exception.hpp"

#include <QCoro/QCoroAbstractSocket>
#include <QDir>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace tarvo::platforms {

namespace {

using probe::NodeProbeResult;
namespace probe_errors = probe::probe_errors;

constexpr qsizetype errorOutputLimit = 4096;

// One loopback port per node, each picked by the system and distinct within the batch.
std::vector<int> reservePorts(std::size_t count) {
    std::vector<int> ports;
    ports.reserve(count);
    QSet<int> taken;
    while (ports.size() < count) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            throw StateException(QStringLiteral("no free loopback port for the probe: ") + server.errorString());
        }
        const int port = server.serverPort();
        server.close();
        if (!taken.contains(port)) {
            taken.insert(port);
            ports.push_back(port);
        }
    }
    return ports;
}

// The reason a node cannot take part in a batch (a transport the writer cannot express), if any.
std::optional<QString> unusableReason(const node::NodeProfile &node) {
    try {
        (void)connection::SingBoxConfigBuilder::nodeOutbound(node);
        return std::nullopt;
    } catch (const ConnectionException &error) {
        return error.message();
    }
}

// Deletes the batch folder's files and then the folder, through the folder as it was reached: a
// link put in its place, or in it, is removed itself and never followed. What cannot be deleted
// stays behind; the batch's results do not depend on it.
void removeBatchFolder(const QString &temporary, const QString &folder) {
    try {
        const auto batch = files::HeldFolder::open(files::toPath(temporary), files::toPath(folder),
                                                   files::HeldFolder::Missing::fail);
        for (const files::FolderEntry &entry : batch.list()) {
            (void)batch.remove(entry.name);
        }
        const auto parent = files::HeldFolder::open(files::toPath(temporary), files::toPath(folder).parent_path(),
                                                    files::HeldFolder::Missing::fail);
        (void)parent.removeFolder(files::toPath(folder).filename());
    } catch (const files::FileAccessError &) {
    }
}

} // namespace

WindowsRealNodeProbeService::WindowsRealNodeProbeService(CoreManager &core, ProcessRunner &runner, CoreGuard guard,
                                                         PhysicalInterfaceSource &interfaces,
                                                         probe::RealPingProbe realPing,
                                                         probe::NodeProbeService &fallback, Clock &clock,
                                                         Settings settings)
    : _core(core), _runner(runner), _guard(std::move(guard)), _interfaces(interfaces), _realPing(std::move(realPing)), _fallback(fallback),
      _clock(clock), _settings(settings) {}

WindowsRealNodeProbeService::~WindowsRealNodeProbeService() {
    // A batch core never outlives the service that started it.
    for (ChildProcess *core : _batchCores) {
        core->kill();
    }
}

QCoro::Task<NodeProbeResult> WindowsRealNodeProbeService::probe(node::NodeProfile node) {
    auto probing = probeAll({std::move(node)}, {}, {});
    const std::vector<NodeProbeResult> results = co_await probing;
    co_return results.front();
}

QCoro::Task<std::vector<NodeProbeResult>>
WindowsRealNodeProbeService::probeAll(std::vector<node::NodeProfile> nodes, probe::ProbeStarted onStarted,
                                      probe::ProbeCompleted onCompleted) {
    if (nodes.empty()) {
        co_return {};
    }
    if (!_core.isInstalled()) {
        auto fallback = _fallback.probeAll(std::move(nodes), std::move(onStarted), std::move(onCompleted));
        co_return co_await fallback;
    }
    const async::LivenessGuard::Token alive = _liveness.token();
    const std::size_t batchSize = _settings.maxBatchSize;
    std::vector<NodeProbeResult> results(nodes.size());
    const auto started = [&](std::size_t position) {
        if (onStarted) {
            onStarted(position);
        }
    };
    const auto publish = [&](std::size_t position, const NodeProbeResult &result) {
        results[position] = result;
        if (onCompleted) {
            onCompleted(position, result);
        }
    };

    auto lookup = _interfaces.defaultRouteInterface();
    const std::optional<QString> alias = co_await lookup;
    alive.throwIfGone();
    if (!alias) {
        const auto missing = NodeProbeResult::failed(probe::realDelayAttempts, probe_errors::noPhysicalInterface);
        for (std::size_t position = 0; position < nodes.size(); ++position) {
            started(position);
            publish(position, missing);
        }
        co_return results;
    }

    // Checked once for the run, when the first batch needs it, and held until the run ends: every
    // batch and retry starts what was hashed.
    std::optional<CheckedCore> checked;
    for (std::size_t first = 0; first < nodes.size(); first += batchSize) {
        const std::size_t end = std::min(nodes.size(), first + batchSize);
        for (std::size_t position = first; position < end; ++position) {
            started(position);
        }
        // A node the writer cannot express is unavailable at once; it never reaches a core.
        std::vector<std::size_t> positions;
        std::vector<node::NodeProfile> batch;
        for (std::size_t position = first; position < end; ++position) {
            if (const auto reason = unusableReason(nodes[position])) {
                publish(position, NodeProbeResult::failed(probe::realDelayAttempts, *reason));
            } else {
                positions.push_back(position);
                batch.push_back(nodes[position]);
            }
        }
        if (batch.empty()) {
            continue;
        }
        if (!checked) {
            // A check that fails fails the probing, as a failed installation does.
            auto checking = _core.checkedCore();
            checked = co_await checking;
            alive.throwIfGone();
        }
        auto running = probeBatch(batch, *alias, *checked,
                                  [&](std::size_t index, const NodeProbeResult &result) {
                                      publish(positions[index], result);
                                  });
        const BatchRun run = co_await running;
        alive.throwIfGone();
        if (!run.startupFailed) {
            continue;
        }
        if (batch.size() == 1) {
            publish(positions.front(), run.results.front());
            continue;
        }
        // One unusable node must not spoil the others: each is tried again in a core of its own.
        for (std::size_t index = 0; index < batch.size(); ++index) {
            const std::size_t position = positions[index];
            auto alone = probeBatch({batch[index]}, *alias, *checked,
                                    [&](std::size_t, const NodeProbeResult &result) { publish(position, result); });
            const BatchRun single = co_await alone;
            alive.throwIfGone();
            if (single.startupFailed) {
                publish(position, single.results.front());
            }
        }
    }
    co_return results;
}

QCoro::Task<WindowsRealNodeProbeService::BatchRun>
WindowsRealNodeProbeService::probeBatch(std::vector<node::NodeProfile> nodes, QString interfaceAlias,
                                        CheckedCore checked, Publish publish) {
    const async::LivenessGuard::Token alive = _liveness.token();
    const Duration stopGrace = _settings.stopGrace;
    const QString temporary = temporaryFolder();
    const QString folder = createTemporaryFolder(QStringLiteral("tarvo-node-probe-"));
    const auto errorOutput = std::make_shared<QString>();
    std::unique_ptr<ChildProcess> core;
    std::optional<std::vector<NodeProbeResult>> probed;
    try {
        const std::vector<int> ports = reservePorts(nodes.size());
        const QString configPath = QDir(folder).filePath(QStringLiteral("sing-box-config.json"));
        auto running = runBatchCore(ports, checked, temporary, configPath,
                                    _configBuilder.build(ports, nodes, interfaceAlias), errorOutput, core, publish);
        probed = co_await running;
    } catch (...) {
        // Every failure after the folder exists ends as the nodes' start-failure results.
    }
    if (core) {
        if (alive) {
            _batchCores.erase(core.get());
        }
        auto stopping = core->stop(stopGrace, stopGrace);
        (void)co_await stopping;
        core.reset();
    }
    removeBatchFolder(temporary, folder);
    if (probed) {
        co_return BatchRun{std::move(*probed), false};
    }
    const QString error = errorOutput->isEmpty() ? probe_errors::coreStartFailed : probe_errors::nodeConfigRefused;
    co_return BatchRun{std::vector<NodeProbeResult>(nodes.size(),
                                                    NodeProbeResult::failed(probe::realDelayAttempts, error)),
                       true};
}

QCoro::Task<std::vector<NodeProbeResult>>
WindowsRealNodeProbeService::runBatchCore(std::vector<int> ports, CheckedCore checked, QString temporary,
                                          QString configPath, std::string configuration,
                                          std::shared_ptr<QString> errorOutput, std::unique_ptr<ChildProcess> &core,
                                          Publish publish) {
    const async::LivenessGuard::Token alive = _liveness.token();
    // The configuration is held, like the checked core, until the core has opened its ports.
    std::optional<files::FileHandle> written = writeCoreConfiguration(temporary, configPath, configuration);
    // Standard output is dropped; the error output is kept (bounded) to tell why a core did not start.
    auto starting =
        _runner.start(checked.runCommand(configPath), [errorOutput](OutputChannel channel, const QByteArray &bytes) {
            if (channel == OutputChannel::standardError && errorOutput->size() < errorOutputLimit) {
                errorOutput->append(QString::fromUtf8(bytes));
            }
        });
    core = co_await starting;
    alive.throwIfGone();
    _batchCores.insert(core.get());
    // In the host's guard before anything goes through it, so that it ends with this program
    // even when this program is killed; a core the host does not take is stopped unused.
    auto guarding = _guard(core->processId());
    const bool guarded = co_await guarding;
    alive.throwIfGone();
    if (!guarded) {
        throw StateException(QStringLiteral("the host did not take the probe core into its guard"));
    }

    std::vector<QCoro::Task<bool>> waits;
    waits.reserve(ports.size());
    for (const int port : ports) {
        waits.push_back(waitForPort(*core, port, _settings, _clock));
    }
    auto waiting = async::whenAll(std::move(waits));
    const std::vector<bool> ready = co_await waiting;
    alive.throwIfGone();
    written.reset();
    if (std::find(ready.begin(), ready.end(), false) != ready.end()) {
        throw StateException(QStringLiteral("the probe core did not open its ports"));
    }
    auto settling = sleep(_clock, _settings.settle);
    co_await settling;
    alive.throwIfGone();

    std::vector<QCoro::Task<NodeProbeResult>> probes;
    probes.reserve(ports.size());
    for (std::size_t index = 0; index < ports.size(); ++index) {
        probes.push_back(probeAndPublish(ports[index], index, publish));
    }
    auto probing = async::whenAll(std::move(probes));
    co_return co_await probing;
}

QCoro::Task<bool> WindowsRealNodeProbeService::waitForPort(const ChildProcess &core, int port, Settings settings,
                                                           Clock &clock) {
    const async::Future<int> exited = core.exited();
    for (int round = 0; round < settings.portRounds && !exited.isSettled(); ++round) {
        QTcpSocket socket;
        const QHostAddress loopback(QHostAddress::LocalHost);
        auto connecting = qCoro(socket).connectToHost(loopback, static_cast<quint16>(port), QIODevice::ReadWrite,
                                                      settings.portConnectTimeout);
        if (co_await connecting) {
            socket.abort();
            co_return true;
        }
        auto pausing = sleep(clock, settings.portRetryPause);
        co_await pausing;
    }
    co_return false;
}

QCoro::Task<NodeProbeResult> WindowsRealNodeProbeService::probeAndPublish(int port, std::size_t index,
                                                                         Publish publish) {
    const async::LivenessGuard::Token alive = _liveness.token();
    auto probing = _realPing.probe(port);
    NodeProbeResult result = co_await probing;
    if (alive) {
        publish(index, result);
    }
    co_return result;
}

} // namespace tarvo::platforms
