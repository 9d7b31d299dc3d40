// Node probing for real on loopback: batch cores of the stand-in core route each probe port through
// its node, which is another stand-in core (reachable), a closed port (refused) or a socket that
// never answers (stalled); the connectivity check is a loopback HTTP server. The platform seams
// (core installation, the physical interface) are small stubs; time-outs are shortened.

#include "loopback_ports.hpp"
#include "loopback_servers.hpp"
#include "node_stand_ins.hpp"
#include "refusing_port.hpp"
#include "qt_app_fixture.hpp"
#include "stand_in_installation.hpp"
#include "platforms/windows/windows_core_manager.hpp"
#include "platforms/windows/windows_real_node_probe_service.hpp"

#include "base/http/curl_http_client.hpp"
#include "services/probe/socket_node_probe_service.hpp"
#include "platforms/process/qt_process_runner.hpp"
#include "base/testing/fake_clock.hpp"
#include "platforms/testing/fake_process_runner.hpp"
#include "base/time/system_clock.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <set>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using probe::NodeProbeResult;
using tarvo::testing::RefusingPort;
namespace probe_errors = probe::probe_errors;

class StubCore final : public CoreManager {
public:
    StubCore(bool installed, QString program) : _installed(installed), _program(std::move(program)) {}
    [[nodiscard]] bool isInstalled() const override { return _installed; }
    [[nodiscard]] QCoro::Task<void> install() override { co_return; }
    [[nodiscard]] QString executablePath() const override { return _program; }
    [[nodiscard]] QCoro::Task<CheckedCore> checkedCore() override {
        ++checks;
        co_return CheckedCore(_program, QFileInfo(_program).absolutePath(), {});
    }

    int checks = 0;

private:
    bool _installed;
    QString _program;
};

class FixedInterface final : public PhysicalInterfaceSource {
public:
    explicit FixedInterface(std::optional<QString> alias) : _alias(std::move(alias)) {}
    [[nodiscard]] QCoro::Task<std::optional<QString>> defaultRouteInterface() override { co_return _alias; }

private:
    std::optional<QString> _alias;
};

node::NodeProfile loopbackNode(quint16 port, const QString &transport = QStringLiteral("tcp")) {
    node::NodeConnection c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.protocol = QStringLiteral("vless");
    c.uuid = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    c.transport = transport;
    return node::NodeProfile(c);
}

// The value of a future that has settled without an error.
template <typename T>
T settledValue(const async::Future<T> &future) {
    std::optional<T> value;
    [](async::Future<T> awaited, std::optional<T> &out) -> QCoro::Task<void> { out = co_await awaited; }(future, value);
    return *value;
}

// Accepts connections and never answers: a node that stalls.
class StalledNode {
public:
    StalledNode() {
        EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(&_server);
                ++_connections;
            }
        });
    }
    [[nodiscard]] quint16 port() const { return _server.serverPort(); }
    // Connections taken so far (a probe through a batch core has reached the node).
    [[nodiscard]] int connections() const { return _connections; }

private:
    QTcpServer _server;
    int _connections = 0;
};

// Reachable nodes: one stand-in core serving a direct mixed inbound on each node port.
class ReachableNodes : public fixture::NodeStandIns {
public:
    ReachableNodes(const QString &folder, int count) : NodeStandIns(folder, count) {
        EXPECT_TRUE(listening()) << "the node stand-in did not serve its ports";
    }
};

class NodeProbeTest : public tarvo::testing::QtAppTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(_temporary.isValid());
        _savedTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", _temporary.path().toUtf8());
    }
    void TearDown() override {
        qputenv("TMPDIR", _savedTemporary);
        for (const char *knob : {"TARVO_STAND_IN_EXIT_CODE", "TARVO_STAND_IN_REFUSE_NODE"}) {
            qunsetenv(knob);
        }
    }

    // The batch folders left in the temporary folder.
    [[nodiscard]] QStringList leftBatchFolders() const {
        return QDir(_temporary.path()).entryList({QStringLiteral("tarvo-node-probe-*")}, QDir::Dirs);
    }

    // Whether the process runs as a batch core: its command line names a batch folder of this test.
    [[nodiscard]] bool isRunningBatchCore(qint64 processId) const {
        const QByteArray folder = QDir(_temporary.path()).filePath(QStringLiteral("tarvo-node-probe-")).toUtf8();
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(processId));
        if (processId <= 0 || !commandLine.open(QIODevice::ReadOnly) || !commandLine.readAll().contains(folder)) {
            return false;
        }
        QFile status(QStringLiteral("/proc/%1/stat").arg(processId));
        // A zombie has ended; only its parent's reaping is left.
        return status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z ");
    }

    // A process is reported started while the kernel may still be setting up its new program; its
    // command line reads empty until then.
    static void awaitProgramSetUp(qint64 processId) {
        for (QDeadlineTimer deadline(2s); !deadline.hasExpired(); QThread::msleep(1)) {
            QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(processId));
            if (!commandLine.open(QIODevice::ReadOnly) || !commandLine.readAll().isEmpty()) {
                return;
            }
        }
    }

    // Batch cores still running.
    [[nodiscard]] int runningBatchCores() const {
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                              [this](const QString &entry) { return isRunningBatchCore(entry.toLongLong()); }));
    }

    // What the host's guard was asked: a process, whether it ran as a batch core then, and how many
    // requests had reached the connectivity check by then.
    struct GuardCall {
        qint64 processId;
        bool runningBatchCore;
        int checkRequests;
    };
    // The host's guard, recording what it is asked and answering `_guardAnswer`.
    WindowsRealNodeProbeService::CoreGuard recordingGuard() {
        return [this](qint64 processId) -> QCoro::Task<bool> {
            awaitProgramSetUp(processId);
            _guardCalls.push_back({processId, isRunningBatchCore(processId), _checkRequests});
            co_return _guardAnswer;
        };
    }

    static WindowsRealNodeProbeService::Settings shortSettings(std::size_t batchSize = 1000) {
        WindowsRealNodeProbeService::Settings settings;
        settings.maxBatchSize = batchSize;
        settings.settle = 20ms;
        return settings;
    }

    [[nodiscard]] std::unique_ptr<probe::NodeProbeService>
    service(ProcessRunner &runner, Clock &clock, CoreManager &core, PhysicalInterfaceSource &interfaces,
            std::size_t batchSize = 1000) {
        // The budget is generous for a sanitizer build on a busy machine; a reachable node answers
        // long before it, and only the stalled nodes wait it out (together, in one batch).
        probe::RealPingProbe realPing(_clients, clock, QUrl(QString::fromLatin1(_check.url("/generate_204"))),
                                      {4000ms, 10ms});
        return std::make_unique<WindowsRealNodeProbeService>(core, runner, recordingGuard(), interfaces,
                                                             std::move(realPing), _fallback, clock,
                                                             shortSettings(batchSize));
    }

    QTemporaryDir _temporary;
    QByteArray _savedTemporary;
    SystemClock _clock;
    QtProcessRunner _runner{_clock};
    http::CurlHttpClientFactory _clients;
    probe::SocketNodeProbeService _fallback{300ms};
    StubCore _standIn{true, QStringLiteral(TARVO_STAND_IN_CORE)};
    FixedInterface _ethernet{QStringLiteral("eth0")};
    int _checkStatus = 204;
    int _checkRequests = 0;
    tarvo::testing::LoopbackHttpServer _check{[this](QTcpSocket &socket, const tarvo::testing::ReceivedRequest &) {
        ++_checkRequests;
        tarvo::testing::LoopbackHttpServer::respond(socket, _checkStatus, {});
    }};
    std::vector<GuardCall> _guardCalls;
    bool _guardAnswer = true;
};

bool isFailure(const NodeProbeResult &result, const QString &error, int attempts = 2) {
    return result == NodeProbeResult::failed(attempts, error);
}

bool isRealDelay(const NodeProbeResult &result) {
    return result.available && result.successCount == 2 && result.attemptCount == 2 && result.latencyMs >= 1 &&
           result.jitterMs >= 0 && !result.error;
}

// 200 nodes in batches of 64: every reachable node is measured through its own port, refusing
// nodes fail, stalled nodes run out of time; each batch announces all its nodes before its first
// result, and no batch folder is left behind.
TEST_F(NodeProbeTest, ProbesTwoHundredLoopbackNodesInBatches) {
    enum class Kind { reachable, refused, stalled };
    constexpr int count = 200;
    const auto kindOf = [](int i) { return i % 8 == 3 ? Kind::refused : i % 8 == 6 ? Kind::stalled : Kind::reachable; };
    int reachableCount = 0;
    for (int i = 0; i < count; ++i) {
        reachableCount += kindOf(i) == Kind::reachable ? 1 : 0;
    }
    ReachableNodes reachable(_temporary.path(), reachableCount);
    StalledNode stalled;
    std::list<RefusingPort> refusing;
    std::vector<node::NodeProfile> nodes;
    for (int i = 0, next = 0; i < count; ++i) {
        switch (kindOf(i)) {
        case Kind::reachable: nodes.push_back(loopbackNode(reachable.ports()[next++])); break;
        case Kind::refused: nodes.push_back(loopbackNode(refusing.emplace_back().port())); break;
        case Kind::stalled: nodes.push_back(loopbackNode(stalled.port())); break;
        }
    }

    std::vector<std::pair<char, std::size_t>> events;
    auto probing = service(_runner, _clock, _standIn, _ethernet, 64);
    // Normally under 20 s. A batch's ports are free between their reservation and the core's bind,
    // and a program that binds a free port just then (other tests do, all the while) makes the
    // batch core fail: each of its 64 nodes is then tested again in a core of its own, under a
    // second each, with the same results. The limit leaves room for every batch to go that way.
    const auto results = await(probing->probeAll(
                                   nodes, [&](std::size_t i) { events.emplace_back('s', i); },
                                   [&](std::size_t i, const NodeProbeResult &) { events.emplace_back('c', i); }),
                               300s);

    ASSERT_EQ(results.size(), nodes.size());
    for (int i = 0; i < count; ++i) {
        switch (kindOf(i)) {
        case Kind::reachable: EXPECT_TRUE(isRealDelay(results[i])) << i << " " << results[i].error.value_or(QString()).toStdString(); break;
        case Kind::refused: EXPECT_TRUE(isFailure(results[i], probe_errors::failed)) << i; break;
        case Kind::stalled: EXPECT_TRUE(isFailure(results[i], probe_errors::timeout)) << i; break;
        }
    }
    ASSERT_EQ(events.size(), 2U * count);
    for (std::size_t first = 0; first < count; first += 64) {
        const std::size_t size = std::min<std::size_t>(64, count - first);
        for (std::size_t k = 0; k < size; ++k) {
            EXPECT_EQ(events[2 * first + k], std::make_pair('s', first + k));
        }
        std::set<std::size_t> completed;
        for (std::size_t k = size; k < 2 * size; ++k) {
            EXPECT_EQ(events[2 * first + k].first, 'c');
            completed.insert(events[2 * first + k].second);
        }
        EXPECT_EQ(completed.size(), size);
        EXPECT_EQ(*completed.begin(), first);
    }
    EXPECT_TRUE(leftBatchFolders().isEmpty());
}

// The check endpoint's status does not matter: any answer through the node is a sample.
TEST_F(NodeProbeTest, AnyAnswerThroughTheNodeCounts) {
    ReachableNodes reachable(_temporary.path(), 1);
    _checkStatus = 404;
    auto probing = service(_runner, _clock, _standIn, _ethernet);
    EXPECT_TRUE(isRealDelay(await(probing->probe(loopbackNode(reachable.ports()[0])), 20s)));
}

// A transport the configuration writer cannot express makes its node unavailable at once; the
// other nodes of the batch are probed, and a list of only such nodes starts no core at all.
TEST_F(NodeProbeTest, UnexpressibleTransportIsUnavailableWithoutACore) {
    ReachableNodes reachable(_temporary.path(), 2);
    const std::vector<node::NodeProfile> nodes = {loopbackNode(reachable.ports()[0]),
                                                  loopbackNode(reachable.ports()[1], QStringLiteral("xhttp")),
                                                  loopbackNode(reachable.ports()[1])};
    auto probing = service(_runner, _clock, _standIn, _ethernet);
    const auto results = await(probing->probeAll(nodes), 20s);
    ASSERT_EQ(results.size(), 3U);
    EXPECT_TRUE(isRealDelay(results[0]));
    EXPECT_FALSE(results[1].available);
    EXPECT_EQ(results[1].attemptCount, 2);
    EXPECT_TRUE(results[1].error->contains(QStringLiteral("this node's transport is not supported")));
    EXPECT_TRUE(results[1].error->contains(QStringLiteral("xhttp")));
    EXPECT_TRUE(isRealDelay(results[2]));

    testing::FakeProcessRunner fakeRunner;
    auto onlyUnexpressible = service(fakeRunner, _clock, _standIn, _ethernet);
    const auto alone = await(onlyUnexpressible->probeAll({nodes[1]}), 5s);
    EXPECT_FALSE(alone.at(0).available);
    EXPECT_TRUE(fakeRunner.starts().empty());
}

// A batch core that does not start: a single node keeps the start-failure result (its text telling
// whether the core wrote error output); in a larger batch each node is tried alone, so only the
// node the core refuses keeps it.
TEST_F(NodeProbeTest, BatchStartFailures) {
    ReachableNodes reachable(_temporary.path(), 3);
    struct Case {
        const char *name;
        QString program;
        const char *knob;
        QByteArray knobValue;
        int nodes;
        std::vector<std::optional<QString>> expected; // none: measured
    };
    const QByteArray refusedPort = QByteArray::number(reachable.ports()[1]);
    const Case cases[] = {
        {"exits with output", QStringLiteral(TARVO_STAND_IN_CORE), "TARVO_STAND_IN_EXIT_CODE", "1", 1,
         {probe_errors::nodeConfigRefused}},
        {"exits silently", QStringLiteral("/bin/false"), nullptr, {}, 1, {probe_errors::coreStartFailed}},
        {"silent, every node alone", QStringLiteral("/bin/false"), nullptr, {}, 2,
         {probe_errors::coreStartFailed, probe_errors::coreStartFailed}},
        {"one refused node among three", QStringLiteral(TARVO_STAND_IN_CORE), "TARVO_STAND_IN_REFUSE_NODE",
         refusedPort, 3, {std::nullopt, probe_errors::nodeConfigRefused, std::nullopt}},
    };
    for (const auto &c : cases) {
        if (c.knob != nullptr) {
            qputenv(c.knob, c.knobValue);
        }
        StubCore core(true, c.program);
        std::vector<node::NodeProfile> nodes;
        for (int i = 0; i < c.nodes; ++i) {
            nodes.push_back(loopbackNode(reachable.ports()[i]));
        }
        std::vector<std::size_t> started;
        auto probing = service(_runner, _clock, core, _ethernet);
        const auto results = await(probing->probeAll(nodes, [&](std::size_t i) { started.push_back(i); }), 30s);
        if (c.knob != nullptr) {
            qunsetenv(c.knob);
        }
        ASSERT_EQ(results.size(), c.expected.size()) << c.name;
        EXPECT_EQ(started.size(), nodes.size()) << c.name << ": the retries announce nothing again";
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (c.expected[i]) {
                EXPECT_TRUE(isFailure(results[i], *c.expected[i])) << c.name << " " << i;
            } else {
                EXPECT_TRUE(isRealDelay(results[i])) << c.name << " " << i;
            }
        }
        EXPECT_TRUE(leftBatchFolders().isEmpty()) << c.name;
        EXPECT_EQ(core.checks, 1) << c.name << ": the core is checked once per run, not per retry";
    }
}

// Every core a batch starts is in the host's guard before a probe goes through it, so that it ends
// with the client even when the client is killed: a batch's core, and each core of the retries
// one by one after a batch that did not start.
TEST_F(NodeProbeTest, EveryBatchCoreIsGuardedBeforeItIsUsed) {
    ReachableNodes reachable(_temporary.path(), 3);
    auto probing = service(_runner, _clock, _standIn, _ethernet);
    EXPECT_TRUE(isRealDelay(await(probing->probe(loopbackNode(reachable.ports()[0])), 20s)));
    ASSERT_EQ(_guardCalls.size(), 1U);
    EXPECT_TRUE(_guardCalls[0].runningBatchCore);
    EXPECT_EQ(_guardCalls[0].checkRequests, 0) << "a probe went through the core before it was guarded";
    EXPECT_EQ(_checkRequests, 2);

    _guardCalls.clear();
    qputenv("TARVO_STAND_IN_REFUSE_NODE", QByteArray::number(reachable.ports()[1]));
    const auto results = await(probing->probeAll({loopbackNode(reachable.ports()[0]), loopbackNode(reachable.ports()[1]),
                                                  loopbackNode(reachable.ports()[2])}),
                               30s);
    for (const std::size_t i : {0U, 2U}) {
        EXPECT_TRUE(isRealDelay(results[i])) << i << ": " << results[i].successCount << "/" << results[i].attemptCount
                                             << " " << results[i].error.value_or(QString()).toStdString();
    }
    std::set<qint64> processes;
    for (const GuardCall &call : _guardCalls) {
        processes.insert(call.processId);
    }
    EXPECT_EQ(_guardCalls.size(), 4U) << "the batch of three, then each node alone";
    EXPECT_EQ(processes.size(), _guardCalls.size());
}

// A core the host does not take into its guard is never used: it is ended, and its nodes get the
// start failure.
TEST_F(NodeProbeTest, ACoreTheHostWillNotGuardIsEndedAndItsNodesFail) {
    ReachableNodes reachable(_temporary.path(), 2);
    _guardAnswer = false;
    auto probing = service(_runner, _clock, _standIn, _ethernet);
    const auto results =
        await(probing->probeAll({loopbackNode(reachable.ports()[0]), loopbackNode(reachable.ports()[1])}), 30s);
    EXPECT_EQ(results, std::vector<NodeProbeResult>(2, NodeProbeResult::failed(2, probe_errors::coreStartFailed)));
    EXPECT_EQ(_guardCalls.size(), 3U);
    EXPECT_EQ(_checkRequests, 0);
    EXPECT_EQ(runningBatchCores(), 0);
    EXPECT_TRUE(leftBatchFolders().isEmpty());
}

// A program put in the user's copy of the core is never what a batch starts: the batch checks the
// copy as a connection does, installs the core again and starts the checked copy.
TEST_F(NodeProbeTest, ABatchNeverStartsAProgramPutInTheUsersCopy) {
    ReachableNodes reachable(_temporary.path(), 1);
    const fixture::StandInInstallation installation;
    ASSERT_TRUE(installation.shipped);
    QTemporaryDir appData;
    const SingBoxCoreManager userCopy(installation.folder.path(), appData.filePath(QStringLiteral("NIVRA")),
                                      CoreFileSet::standIn());
    (void)userCopy.install();
    const QString marker = appData.filePath(QStringLiteral("impostor-ran"));
    ASSERT_TRUE(fixture::writeImpostor(userCopy.executablePath(), marker));
    WindowsCoreManager core(userCopy);

    auto probing = service(_runner, _clock, core, _ethernet);
    EXPECT_TRUE(isRealDelay(await(probing->probe(loopbackNode(reachable.ports()[0])), 20s)));
    EXPECT_FALSE(QFile::exists(marker)) << "the impostor ran";
    QFile copy(userCopy.executablePath());
    QFile shipped(installation.folder.filePath(QStringLiteral("core/sing-box")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll() == shipped.readAll()) << "installed again";
    EXPECT_TRUE(leftBatchFolders().isEmpty());
}

// Without a physical interface every node gets that result, announced and completed in order; an
// empty list starts nothing; without an installed core the nodes get TCP connect results.
TEST_F(NodeProbeTest, NoInterfaceEmptyListAndTheTcpFallback) {
    testing::FakeProcessRunner fakeRunner;
    FixedInterface none{std::nullopt};
    std::vector<QString> events;
    auto noInterface = service(fakeRunner, _clock, _standIn, none);
    const auto results = await(noInterface->probeAll(
        {loopbackNode(1), loopbackNode(2)}, [&](std::size_t i) { events.push_back(QStringLiteral("s%1").arg(i)); },
        [&](std::size_t i, const NodeProbeResult &) { events.push_back(QStringLiteral("c%1").arg(i)); }));
    EXPECT_EQ(results, std::vector<NodeProbeResult>(2, NodeProbeResult::failed(2, probe_errors::noPhysicalInterface)));
    EXPECT_EQ(events, (std::vector<QString>{"s0", "c0", "s1", "c1"}));
    EXPECT_TRUE(await(noInterface->probeAll({})).empty());
    EXPECT_TRUE(fakeRunner.starts().empty());

    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    const RefusingPort refusing;
    tarvo::testing::FullBacklogListener hanging;
    StubCore notInstalled(false, QStringLiteral(TARVO_STAND_IN_CORE));
    auto fallback = service(fakeRunner, _clock, notInstalled, _ethernet);
    const auto tcp = await(fallback->probeAll(
        {loopbackNode(listening.serverPort()), loopbackNode(refusing.port()), loopbackNode(hanging.port())}));
    ASSERT_EQ(tcp.size(), 3U);
    EXPECT_TRUE(tcp[0].available && tcp[0].successCount == 1 && tcp[0].attemptCount == 1 && tcp[0].latencyMs >= 1 &&
                !tcp[0].jitterMs);
    EXPECT_EQ(tcp[1], NodeProbeResult::failed(1, probe_errors::failed));
    EXPECT_EQ(tcp[2], NodeProbeResult::failed(1, probe_errors::timeout));
    EXPECT_TRUE(fakeRunner.starts().empty());
}

// The two samples on the probe's own clock: the smaller is the latency and the spread the jitter;
// a first sample that leaves less than nothing of the 10 s budget after its pause times the probe
// out before the second.
TEST_F(NodeProbeTest, RealDelaySamplesOnTheProbesClock) {
    ReachableNodes reachable(_temporary.path(), 1);
    struct Case {
        std::vector<Duration> sampleTimes;
        NodeProbeResult expected;
    };
    const Case cases[] = {
        {{120ms, 80ms}, NodeProbeResult::realDelay(120, 80)},
        {{9950ms}, NodeProbeResult::failed(2, probe_errors::timeout)},
    };
    for (const auto &c : cases) {
        tarvo::testing::FakeClock clock;
        std::size_t answered = 0;
        tarvo::testing::LoopbackHttpServer check([&](QTcpSocket &socket, const tarvo::testing::ReceivedRequest &) {
            clock.advance(c.sampleTimes.at(answered++));
            tarvo::testing::LoopbackHttpServer::respond(socket, 204, {});
        });
        const probe::RealPingProbe probe(_clients, clock, QUrl(QString::fromLatin1(check.url("/generate_204"))), {});
        auto result = async::share(probe.probe(reachable.ports()[0]));
        // The pauses between samples pass on the fake clock as soon as they are waited for.
        ASSERT_TRUE(spinUntil([&] {
            if (clock.activeTimers() > 0) {
                clock.advance(100ms);
            }
            return result.isSettled();
        }));
        EXPECT_EQ(settledValue(result), c.expected);
        EXPECT_EQ(answered, c.sampleTimes.size());
    }
}

// The service destroyed while a batch probes: its core ends at once, the waiting caller learns that
// no results will come, nothing is published any more, the batch folder goes, and nothing of the
// service is touched afterwards.
TEST_F(NodeProbeTest, DestroyingTheServiceMidBatchEndsItsCore) {
    StalledNode stalled;
    std::vector<std::size_t> completed;
    // A budget far longer than any wait below: only the end of the core ends these probes.
    auto probing = std::make_unique<WindowsRealNodeProbeService>(
        _standIn, _runner, recordingGuard(), _ethernet,
        probe::RealPingProbe(_clients, _clock, QUrl(QString::fromLatin1(_check.url("/generate_204"))), {600s, 10ms}),
        _fallback, _clock, shortSettings());
    auto all = async::share(probing->probeAll({loopbackNode(stalled.port()), loopbackNode(stalled.port())}, {},
                                              [&](std::size_t i, const NodeProbeResult &) { completed.push_back(i); }));
    ASSERT_TRUE(spinUntil([&] { return stalled.connections() == 2; }, 20s)) << "the probes reach the node";
    ASSERT_EQ(runningBatchCores(), 1);

    probing.reset();
    EXPECT_TRUE(spinUntil([&] { return runningBatchCores() == 0; }, 10s)) << "the batch core is ended";
    ASSERT_TRUE(spinUntil([&] { return all.isSettled(); }, 10s));
    EXPECT_TRUE(all.hasError());
    EXPECT_THROW(std::rethrow_exception(all.error()), BrokenPromiseException);
    EXPECT_TRUE(completed.empty());
    EXPECT_TRUE(leftBatchFolders().isEmpty());
}

// A batch core that ended at once is not waited for: its ports are not asked again and no pause
// is waited out (the fake clock never moves here), and the core is still asked to end.
TEST_F(NodeProbeTest, ACoreThatEndedIsNotWaitedFor) {
    testing::FakeProcessRunner fakeRunner;
    tarvo::testing::FakeClock clock;
    const auto core = fakeRunner.nextChild();
    core->exitWith(1);
    auto probing = service(fakeRunner, clock, _standIn, _ethernet);
    const auto results = await(probing->probeAll({loopbackNode(1)}), 5s);
    EXPECT_EQ(results, std::vector<NodeProbeResult>{NodeProbeResult::failed(2, probe_errors::coreStartFailed)});
    EXPECT_EQ(core->stops.size(), 1U);
    EXPECT_TRUE(leftBatchFolders().isEmpty());
}

} // namespace
} // namespace tarvo::platforms
