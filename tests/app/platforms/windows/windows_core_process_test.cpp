// The connection core's process: start, port wait, failure path with the core's output, exit
// reports and stop. Scenario tables run on the fake process runner with a scripted host and a fake
// clock; the stand-in core then runs for real, its stop grace passing on the fake clock.

#include "qt_app_fixture.hpp"
#include "sample_nodes.hpp"
#include "platforms/windows/windows_core_process.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/connection_exception.hpp"
#include "platforms/process/qt_process_runner.hpp"
#include "base/testing/fake_clock.hpp"
#include "platforms/testing/fake_process_runner.hpp"
#include "base/testing/fixed_random.hpp"
#include "base/time/system_clock.hpp"

#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using connection::ConnectionPreparation;

// The host's answers as a test scripts them.
class ScriptedHost final : public CoreGuardHost {
public:
    bool guardAnswer = true;
    bool holdGuard = false;          // the guard request waits for `heldGuard`
    async::Promise<bool> heldGuard;
    int ownsFromAsk = 1; // the ask (counted from 1) from which the core owns its ports; 0: never
    int asks = 0;
    std::vector<qint64> guarded;

    [[nodiscard]] QCoro::Task<bool> guardCore(qint64 processId) override {
        guarded.push_back(processId);
        if (holdGuard) {
            co_return co_await heldGuard.future();
        }
        co_return guardAnswer;
    }
    [[nodiscard]] QCoro::Task<bool> ownsListeners(qint64, int, int) override {
        ++asks;
        co_return ownsFromAsk > 0 && asks >= ownsFromAsk;
    }
};

// Asks the ports themselves, as the host would learn from its tables.
class ListeningPortsHost final : public CoreGuardHost {
public:
    [[nodiscard]] QCoro::Task<bool> guardCore(qint64) override { co_return true; }
    [[nodiscard]] QCoro::Task<bool> ownsListeners(qint64, int mixedPort, int controlPort) override {
        co_return listens(mixedPort) && listens(controlPort);
    }

private:
    static bool listens(int port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return socket.waitForConnected(500);
    }
};

async::CancellationToken connectionOperation() {
    return async::CancellationToken([] { return std::make_exception_ptr(ConnectionCancelled()); });
}

class WindowsCoreProcessTest : public tarvo::testing::QtAppTest {
protected:
    void SetUp() override { ASSERT_TRUE(_folder.isValid()); }

    [[nodiscard]] ConnectionPreparation preparation(const QString &program) const {
        return {_folder.filePath(QStringLiteral("sing-box-config.json")), program, {}, 0, 0,
                tarvo::testing::hysteria2Node(), connection::ConnectionRouteMode::smart,
                connection::ConnectionTrafficMode::systemProxy, std::nullopt, std::nullopt};
    }

    // The program taken as checked, holding nothing: these tests are about the process, not the check.
    static CheckedCore unchecked(const QString &program) {
        return {program, QFileInfo(program).absolutePath(), {}};
    }

    static WindowsPathPlan loopbackPlan() {
        WindowsPathPlan plan;
        plan.nodeAddress = QStringLiteral("127.0.0.1");
        plan.uplink = QStringLiteral("lo");
        plan.ipv4 = true;
        return plan;
    }

    // Runs the start while the fake clock moves in poll-sized steps.
    template <typename T>
    T driven(QCoro::Task<T> task, Duration step = 10ms) {
        auto outcome = async::share(std::move(task));
        EXPECT_TRUE(spinUntil([&] {
            _clock.advance(step);
            return outcome.isSettled();
        }));
        return await([](async::Future<T> settled) -> QCoro::Task<T> { co_return co_await settled; }(outcome));
    }

    QCoro::Task<ConnectionPreparation> start(WindowsCoreProcess &core, const QString &program,
                                             async::CancellationToken operation = connectionOperation()) {
        return core.start(preparation(program), loopbackPlan(), _folder.filePath(QStringLiteral("rules")),
                          unchecked(program), operation,
                          [this](const QString &line) { _log.push_back(line); });
    }

    QTemporaryDir _folder;
    tarvo::testing::FakeClock _clock;
    tarvo::testing::FixedRandom _random;
    testing::FakeProcessRunner _runner;
    ScriptedHost _host;
    std::vector<QString> _log;
    const QString _program = QStringLiteral("/opt/tarvo/core/sing-box");
};

TEST_F(WindowsCoreProcessTest, StartsOnReservedPortsWithAFreshSecretOnceThePortsAreOwned) {
    WindowsCoreProcess core(_runner, _host, _clock, _random, _folder.path());
    _host.ownsFromAsk = 3;
    const ConnectionPreparation started = driven(start(core, _program));

    EXPECT_GT(started.mixedPort(), 0);
    EXPECT_NE(started.mixedPort(), started.apiPort());
    EXPECT_EQ(_host.asks, 3);
    EXPECT_EQ(_host.guarded, std::vector<qint64>{4242});
    EXPECT_EQ(_log, std::vector<QString>{QStringLiteral("core_ready port=%1").arg(started.mixedPort())});
    ASSERT_EQ(_runner.starts().size(), 1U);
    const ProcessCommand &command = _runner.starts()[0];
    EXPECT_EQ(command.program, _program);
    EXPECT_EQ(command.arguments, (QStringList{"run", "-c", started.configPath()}));
    EXPECT_EQ(command.workingDirectory, QStringLiteral("/opt/tarvo/core"));

    QFile written(started.configPath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const auto config = nlohmann::json::parse(written.readAll().toStdString());
    EXPECT_EQ(QString::fromStdString(config["experimental"]["clash_api"]["secret"].get<std::string>()),
              core.controlSecret());
    EXPECT_FALSE(core.controlSecret().isEmpty());
    EXPECT_TRUE(core.isRunning());
    EXPECT_THROW(driven(start(core, _program)), StateException) << "never a second core";
    EXPECT_EQ(_runner.starts().size(), 1U);
}

// Every failed start ends the core it started; the failure names the core's output when there is
// some, and a cancellation stays a cancellation.
TEST_F(WindowsCoreProcessTest, FailedStartsEndTheCoreAndCarryItsOutput) {
    struct Case {
        const char *name;
        bool guardAnswer;
        int ownsFromAsk;
        std::optional<int> exitsWith;    // the core ends right after starting
        QByteArray output;               // what it writes to standard error
        bool cancelDuringWait;
        QString message; // the start's failure text (its beginning for the port message); "" for the cancellation
        QString logged;
    };
    const Case cases[] = {
        {"exits at once", true, 0, 1, "FATAL bad outbound\n", false,
         QStringLiteral("连接核心启动失败：FATAL bad outbound"), QStringLiteral("core_start_failed detail=FATAL bad outbound")},
        {"never owns its ports", true, 0, std::nullopt, {}, false, QStringLiteral("连接核心未能及时打开本地代理端口 "),
         QStringLiteral("core_start_failed detail=unavailable")},
        {"exits silently", true, 0, 3, {}, false, QStringLiteral("连接核心启动后立即退出（退出码 3）。"),
         QStringLiteral("core_start_failed detail=unavailable")},
        {"host refuses to guard it", false, 1, std::nullopt, {}, false, QStringLiteral("无法管理本次核心进程。"),
         QStringLiteral("core_start_failed detail=unavailable")},
        {"stopped during the port wait", true, 0, std::nullopt, "INFO started\n", true, {},
         QStringLiteral("core_start_failed detail=INFO started")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _log.clear();
        _host = ScriptedHost();
        _host.guardAnswer = c.guardAnswer;
        _host.ownsFromAsk = c.ownsFromAsk;
        const auto child = _runner.nextChild();
        WindowsCoreProcess core(_runner, _host, _clock, _random, _folder.path());
        const auto operation = connectionOperation();
        auto starting = async::share(start(core, _program, operation));
        child->emitOutput(OutputChannel::standardError, c.output);
        if (c.exitsWith) {
            child->exitWith(*c.exitsWith);
        }
        if (c.cancelDuringWait) {
            _clock.advance(500ms);
            operation.cancel();
        }
        ASSERT_TRUE(spinUntil([&] {
            _clock.advance(10ms);
            return starting.isSettled();
        }));
        ASSERT_TRUE(starting.hasError());
        try {
            std::rethrow_exception(starting.error());
        } catch (const ConnectionCancelled &) {
            EXPECT_TRUE(c.message.isEmpty());
        } catch (const StateException &error) {
            if (c.ownsFromAsk == 0 && !c.exitsWith) {
                EXPECT_TRUE(error.message().startsWith(c.message)) << error.message().toStdString();
                EXPECT_TRUE(error.message().endsWith(QStringLiteral("。")));
                // Asked every 70 ms for 3 s.
                EXPECT_GE(_host.asks, 42);
                EXPECT_LE(_host.asks, 44);
            } else {
                EXPECT_EQ(error.message(), c.message);
            }
        }
        EXPECT_FALSE(core.isRunning());
        EXPECT_TRUE(child->exit.isSettled()) << "the core was ended";
        EXPECT_EQ(_log.back(), c.logged);
    }
}

// A verified core that ends by itself is reported once; one that is stopped, or that ends during
// its start, is not.
TEST_F(WindowsCoreProcessTest, ReportsOnlyTheVerifiedCoresOwnExit) {
    WindowsCoreProcess core(_runner, _host, _clock, _random, _folder.path());
    std::vector<int> reported;
    core.onExit([&](int code) { reported.push_back(code); });

    auto child = _runner.nextChild();
    (void)driven(start(core, _program));
    core.markVerified();
    child->exitWith(7);
    EXPECT_EQ(reported, std::vector<int>{7});
    EXPECT_FALSE(core.isRunning());

    child = _runner.nextChild();
    (void)driven(start(core, _program));
    core.markVerified();
    const auto report = driven(core.stop());
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->forced);
    EXPECT_EQ(reported.size(), 1U);

    child = _runner.nextChild();
    child->ignoresTermination = true;
    (void)driven(start(core, _program));
    const auto forced = driven(core.stop());
    EXPECT_TRUE(forced->forced);
    EXPECT_EQ(child->kills, 1);
    EXPECT_FALSE(driven(core.stop()).has_value()) << "nothing left to stop";
}

// The stand-in core for real: it serves its ports within the wait and stops on request; one that
// ignores the request is killed once the 1200 ms grace has passed on the runner's (fake) clock.
TEST_F(WindowsCoreProcessTest, StandInCoreStartsAndStops) {
    SystemClock realClock;
    ListeningPortsHost host;
    for (const bool ignoresTermination : {false, true}) {
        SCOPED_TRACE(ignoresTermination);
        QtProcessRunner runner(ignoresTermination ? static_cast<Clock &>(_clock) : realClock);
        if (ignoresTermination) {
            qputenv("TARVO_STAND_IN_IGNORE_TERM", "1");
        }
        WindowsCoreProcess core(runner, host, realClock, _random, _folder.path());
        const ConnectionPreparation started = await(
            core.start(preparation(QStringLiteral(TARVO_STAND_IN_CORE)), loopbackPlan(),
                       _folder.filePath(QStringLiteral("rules")), unchecked(QStringLiteral(TARVO_STAND_IN_CORE)),
                       connectionOperation(), [](const QString &) {}),
            20s);
        qunsetenv("TARVO_STAND_IN_IGNORE_TERM");
        const auto report = ignoresTermination ? driven(core.stop(), 100ms) : await(core.stop());
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->forced, ignoresTermination);
        // The core is ready once its ports listen, which may be before its pipe was read; once it
        // has exited, everything it wrote has been read.
        EXPECT_TRUE(core.takeStartupOutput().contains(QStringLiteral("stand-in core started")));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(started.mixedPort()));
        EXPECT_FALSE(socket.waitForConnected(500)) << "the core is gone";
    }
}

// Both streams feed one buffer of at most 16384 characters: each stream is decoded on its own
// across chunk borders, a chunk that crosses the limit is cut to fit, later ones are dropped, and
// malformed bytes never stop the capture.
TEST_F(WindowsCoreProcessTest, StartupOutputIsBoundedAndDecodedAcrossChunks) {
    using Chunk = std::pair<OutputChannel, QByteArray>;
    constexpr auto err = OutputChannel::standardError;
    constexpr auto out = OutputChannel::standardOutput;
    const QByteArray wide = QStringLiteral("启").toUtf8(); // three bytes
    const QByteArray pair = QStringLiteral("😀").toUtf8(); // four bytes, two UTF-16 units
    struct Case {
        const char *name;
        std::vector<Chunk> chunks;
        QString expected;
    };
    const Case cases[] = {
        {"a character split across chunks", {{err, wide.left(1)}, {err, wide.mid(1, 1)}, {err, wide.mid(2)}},
         QStringLiteral("启")},
        {"the other stream between the halves",
         {{err, "x" + wide.left(2)}, {out, pair.left(3)}, {err, wide.mid(2) + "y"}, {out, pair.mid(3)}},
         QStringLiteral("x启y😀")},
        {"malformed bytes", {{err, "bad \xff\xfe byte\n"}, {err, "next line"}},
         QStringLiteral("bad \uFFFD\uFFFD byte\nnext line")},
        {"a chunk crossing the limit", {{out, QByteArray(16380, 'a')}, {err, QByteArray(10, 'b')}, {out, "c"}},
         QString(16380, u'a') + QString(4, u'b')},
        {"a multi-byte chunk crossing the limit", {{err, QByteArray(16383, 'a') + wide + wide}, {err, wide}},
         QString(16383, u'a') + QStringLiteral("启")},
        {"the limit reached exactly", {{err, QByteArray(16384, 'a')}, {err, "b"}}, QString(16384, u'a')},
        {"blank around the text", {{err, "\n  FATAL x \r\n"}}, QStringLiteral("FATAL x")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = _runner.nextChild();
        WindowsCoreProcess core(_runner, _host, _clock, _random, _folder.path());
        (void)driven(start(core, _program));
        for (const auto &[channel, bytes] : c.chunks) {
            child->emitOutput(channel, bytes);
        }
        const QString taken = core.takeStartupOutput();
        EXPECT_EQ(taken, c.expected) << taken.size();
        child->emitOutput(OutputChannel::standardError, "after the capture ended");
        EXPECT_EQ(core.takeStartupOutput(), QString());
    }
}

// A start that fails ends its core within 1 s (then kills it); a stop grants 1200 ms before the
// kill, and 1 s after it.
TEST_F(WindowsCoreProcessTest, EndsTheCoreWithinItsBounds) {
    using Bounds = std::pair<Duration, Duration>;
    _host.guardAnswer = false;
    auto refused = _runner.nextChild();
    WindowsCoreProcess core(_runner, _host, _clock, _random, _folder.path());
    EXPECT_THROW(driven(start(core, _program)), StateException);
    EXPECT_EQ(refused->stops, (std::vector<Bounds>{{1s, 1s}}));

    _host.guardAnswer = true;
    auto stopped = _runner.nextChild();
    (void)driven(start(core, _program));
    (void)driven(core.stop());
    EXPECT_EQ(stopped->stops, (std::vector<Bounds>{{1200ms, 1s}}));
}

// The stand-in core for real: a core that ignores the end request is killed only once its 1200 ms
// have passed, and its exit, arriving while a newer core already runs, leaves that core alone.
TEST_F(WindowsCoreProcessTest, ALateExitOfAStoppedCoreLeavesTheNewerOne) {
    SystemClock realClock;
    ListeningPortsHost host;
    QtProcessRunner runner(_clock); // the stop's grace passes on the fake clock
    WindowsCoreProcess core(runner, host, realClock, _random, _folder.path());
    std::vector<int> reported;
    core.onExit([&](int code) { reported.push_back(code); });
    const auto startCore = [&] {
        return await(core.start(preparation(QStringLiteral(TARVO_STAND_IN_CORE)), loopbackPlan(),
                                _folder.filePath(QStringLiteral("rules")), unchecked(QStringLiteral(TARVO_STAND_IN_CORE)),
                                connectionOperation(),
                                [](const QString &) {}),
                     20s);
    };

    qputenv("TARVO_STAND_IN_IGNORE_TERM", "1");
    (void)startCore();
    qunsetenv("TARVO_STAND_IN_IGNORE_TERM");
    core.markVerified();
    const qint64 old = *core.processId();
    auto stopping = async::share(core.stop());
    EXPECT_FALSE(core.isRunning());

    const ConnectionPreparation newer = startCore();
    const qint64 current = *core.processId();
    _clock.advance(1199ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(stopping.isSettled());
    EXPECT_EQ(::kill(static_cast<pid_t>(old), 0), 0) << "still within its grace";
    // The kill is due now; its exit arrives for real while no more fake time passes.
    _clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return stopping.isSettled(); }));
    EXPECT_TRUE(driven([](async::Future<std::optional<CoreStopReport>> f) -> QCoro::Task<std::optional<CoreStopReport>> {
        co_return co_await f;
    }(stopping))->forced);

    EXPECT_TRUE(core.isRunning());
    EXPECT_EQ(core.processId(), current);
    EXPECT_TRUE(reported.empty()) << "the old core's exit is no drop of the newer one";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(newer.mixedPort()));
    EXPECT_TRUE(socket.waitForConnected(2000));
    (void)driven(core.stop());
}

// The owner goes away while a start waits: the core ends with it, the start fails without writing
// to the log, and nothing of the destroyed object is touched when the wait ends.
TEST_F(WindowsCoreProcessTest, DestroyedDuringAStartEndsTheCore) {
    struct Case {
        const char *name;
        bool holdGuard; // else: the core never owns its ports
    };
    for (const Case &c : {Case{"asking the host to guard it", true}, Case{"waiting for its ports", false}}) {
        SCOPED_TRACE(c.name);
        _log.clear();
        _host = ScriptedHost();
        _host.holdGuard = c.holdGuard;
        _host.ownsFromAsk = 0;
        const auto child = _runner.nextChild();
        auto core = std::make_unique<WindowsCoreProcess>(_runner, _host, _clock, _random, _folder.path());
        auto starting = async::share(start(*core, _program));
        _clock.advance(200ms);
        ASSERT_FALSE(starting.isSettled());
        core.reset();
        EXPECT_TRUE(child->exit.isSettled()) << "the core ended with its owner";
        _host.heldGuard.complete(true);
        ASSERT_TRUE(spinUntil([&] {
            _clock.advance(70ms);
            return starting.isSettled();
        }));
        EXPECT_THROW(std::rethrow_exception(starting.error()), BrokenPromiseException);
        EXPECT_TRUE(_log.empty());
    }
}

// The owner goes away while a stop waits out the grace of a core that ignores the request: the
// stop still kills the core and ends.
TEST_F(WindowsCoreProcessTest, DestroyedDuringAStopStillEndsTheCore) {
    SystemClock realClock;
    ListeningPortsHost host;
    QtProcessRunner runner(_clock);
    auto core = std::make_unique<WindowsCoreProcess>(runner, host, realClock, _random, _folder.path());
    qputenv("TARVO_STAND_IN_IGNORE_TERM", "1");
    const ConnectionPreparation started =
        await(core->start(preparation(QStringLiteral(TARVO_STAND_IN_CORE)), loopbackPlan(),
                          _folder.filePath(QStringLiteral("rules")), unchecked(QStringLiteral(TARVO_STAND_IN_CORE)),
                          connectionOperation(), [](const QString &) {}),
              20s);
    qunsetenv("TARVO_STAND_IN_IGNORE_TERM");
    auto stopping = async::share(core->stop());
    core.reset();
    ASSERT_TRUE(spinUntil([&] {
        _clock.advance(100ms);
        return stopping.isSettled();
    }));
    EXPECT_FALSE(stopping.hasError());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(started.mixedPort()));
    EXPECT_FALSE(socket.waitForConnected(500)) << "the core is gone";
}

} // namespace
} // namespace tarvo::platforms
