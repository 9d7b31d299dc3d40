// The soak driver of the shell's connect road (scripts/soak.sh): the real shell logic over the
// real road (dev control server, stand-in core, loopback nodes, Linux host services) driven
// through random steps for a given time, with random server faults and random kills of the core.
// After every step, once the shell is idle, it checks that nothing ran past its limits, that
// `connected` is shown exactly while the core runs, and that after a disconnect no core runs and
// the user's proxy settings are back without a recovery snapshot, and that the engine holds no
// more than one connection core (none once disconnected). On a violation it prints what happened
// lately: the client's processes with their ids, the engine's calls, the shell's shown states, the
// cores still guarded and the end of the connection's own logs. One step interrupts a connect
// while it still starts, so that a start superseded midway and leaving its core behind shows as a
// core after the disconnect. A test fixture: never installed.
//
// Usage: tarvo_shell_soak [SECONDS] [--seed=N]
#include "shell_road.hpp"

#include "control_server_client.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The limits of what a step calls. A control exchange has 12 s to open and 20 s to answer; the
// core's ports 3 s; a stop 1200 ms of grace and 1 s after a kill; a route switch 3 s; the
// alternatives wait 1 s and 2 s; the exit check 5 s an exchange, one per address family.
constexpr milliseconds kExchange = 32s;
constexpr milliseconds kStop = 2200ms;
constexpr milliseconds kStart = 3s + 2 * 5s + kStop; // ports, exit check, a failed start's stop
constexpr milliseconds kConnect = 2 * kExchange + 3 * kStart + 3s; // lease, region, three tries
constexpr milliseconds kRouteSwitch = 3s;
// Slack for this machine's own scheduling of the processes involved.
constexpr milliseconds kSlack = 3s;
// How long noticing that a killed core has ended may take on a busy machine.
constexpr milliseconds kNoticeEnd = 1s + kSlack;
// Injected delays stay well below the exchange limits.
constexpr int kMaxDelayMs = 2500;

const char *const kRoutes[] = {"/api/v1/vpn/lease", "/api/v1/vpn/lease/renew", "/api/v1/vpn/nodes",
                               "/api/v1/network/region"};
const char *const kFaults[] = {"status", "slow", "malformed_json", "drop"};
// The lines of each connection log that a violation's report shows.
constexpr qsizetype kLogTail = 30;

class Soak {
public:
    Soak(std::uint64_t seed, milliseconds length) : _random(seed), _length(length) {}

    int run() {
        if (const QString problem = _road.problem(); !problem.isEmpty()) {
            std::fprintf(stderr, "soak: the road does not run: %s\n", qPrintable(problem));
            return 2;
        }
        _admin.emplace(*_road.server);
        _road.signIn();
        if (!ShellRoad::waitFor([this] { return _road.state()._authoritativeNodesLoaded; }, kExchange)) {
            std::fprintf(stderr, "soak: the account's node list never came\n");
            return 2;
        }
        QElapsedTimer elapsed;
        elapsed.start();
        while (milliseconds(elapsed.elapsed()) < _length) {
            step();
            ++_steps;
        }
        _road.endShell();
        check(QStringLiteral("after the shell's end"), _road.runningCores() == 0, QStringLiteral("a core runs on"));
        std::printf("soak: %d steps, %d faults injected, %d cores killed, %d violations\n", _steps, _faults, _kills,
                    _violations);
        return _violations == 0 ? 0 : 1;
    }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(_random); }
    bool chance(int percent) { return pick(100) < percent; }

    void step() {
        if (chance(20)) {
            injectFault();
        }
        const bool killed = chance(15) && killCore();
        const bool connected = _road.shownState() == QStringLiteral("connected");
        switch (pick(7)) {
        case 0:
        case 1: {
            const QString name = QString::fromLatin1(connected ? "disconnect" : "connect");
            timed(name, connected ? kStop + kSlack : kConnect, [this] { _road.press(kConnect + kSlack); });
            // A disconnect of a core that nothing killed ends disconnected.
            if (connected && !killed) {
                check(name, _road.shownState() == QStringLiteral("disconnected"),
                      QStringLiteral("shown %1 after the disconnect").arg(_road.shownState()));
            }
            break;
        }
        case 2: {
            static const QString nodes[] = {ShellRoad::kFirstNode, ShellRoad::kSecondNode, ShellRoad::kRefusingNode};
            const QString node = nodes[pick(3)];
            timed(QStringLiteral("node ") + node, kConnect, [this, node] { (void)_road.connectNode(node, kConnect + kSlack); });
            break;
        }
        case 3: {
            const auto mode = _road.state()._routeMode == connection::ConnectionRouteMode::smart
                                  ? connection::ConnectionRouteMode::global
                                  : connection::ConnectionRouteMode::smart;
            timed(QStringLiteral("route mode"), kRouteSwitch + kSlack, [this, mode] {
                RoadLoop::await(_road.shell->context().modes.setRouteMode(mode), kRouteSwitch + 2 * kSlack);
            });
            break;
        }
        case 4:
            timed(QStringLiteral("sign-out and sign-in"), 3 * kExchange + kConnect, [this] {
                _road.signOut();
                if (chance(50)) {
                    // Connect while signed out asks the gate for a sign-in, which connects after it.
                    _road.press();
                    const auto selected = _road.state()._selectedNode();
                    _road.signIn(control::ControlConnectionRequest{selected ? selected->controlNodeId : std::nullopt});
                } else {
                    _road.signIn();
                }
            });
            break;
        case 5:
            if (_road.shownState() == QStringLiteral("disconnected")) {
                interruptedConnect();
                break;
            }
            [[fallthrough]];
        default:
            timed(QStringLiteral("pause"), 1500ms, [this] { ShellRoad::settle(milliseconds(pick(1500))); });
            break;
        }
    }

    // Connect, and 0 to 1.5 s later, while the connect still starts, press again, pick another
    // node, sign out (the session's end stops the connection) or end the program from the tray (its
    // exit stops the connection, the shell ends, and the program starts again): the first two leave
    // the connect alone, the others supersede it midway, and no core may run after that. Half the
    // time the moment is taken at random after Connect, half the time within 300 ms of the launch of
    // the connection's core, while that core still starts.
    void interruptedConnect() {
        static const char *const kInterruptions[] = {"press", "another node", "sign-out", "program end"};
        const int how = pick(static_cast<int>(std::size(kInterruptions)));
        const bool afterLaunch = chance(50);
        const milliseconds after(afterLaunch ? pick(301) : pick(1501));
        const QString name = QStringLiteral("connect, %1 %2 ms after %3")
                                 .arg(QString::fromLatin1(kInterruptions[how]))
                                 .arg(after.count())
                                 .arg(QString::fromLatin1(afterLaunch ? "its core's launch" : "it"));
        timed(name, 3 * kExchange + kConnect, [this, how, afterLaunch, after] {
            const auto ended = std::make_shared<bool>(false);
            auto connecting = pressAndNote(_road, ended);
            if (afterLaunch) {
                (void)ShellRoad::waitFor(
                    [this] {
                        return _road.liveConnectionCores() > 0 || _road.shownState() != QStringLiteral("connecting");
                    },
                    1500ms);
            }
            ShellRoad::settle(after);
            const bool starting = _road.shownState() == QStringLiteral("connecting");
            if (!starting) {
                _road.events->note(QStringLiteral("soak: the connect was no longer starting"));
            } else if (how == 0) {
                _road.press();
            } else if (how == 1) {
                const auto selected = _road.state()._selectedNode();
                (void)_road.connectNode(selected && selected->controlNodeId == ShellRoad::kFirstNode
                                            ? ShellRoad::kSecondNode
                                            : ShellRoad::kFirstNode);
            } else if (how == 2) {
                _road.signOut();
            } else {
                _road.requestExit();
                _road.endShell();
                check(QStringLiteral("program end"), _road.runningCores() == 0,
                      QStringLiteral("a core runs after the program's end"));
            }
            if (!ShellRoad::waitFor([ended] { return *ended; }, kConnect + kSlack)) {
                throw std::runtime_error("the interrupted connect did not end");
            }
            if (starting && how >= 2) {
                _road.signIn();
            }
        });
    }

    // Presses Connect; `ended` turns true once the press has run to its end.
    static QCoro::Task<void> pressAndNote(ShellRoad &road, std::shared_ptr<bool> ended) {
        try {
            auto pressing = road.shell->context().connection.pressConnection();
            co_await pressing;
        } catch (...) {
        }
        *ended = true;
    }

    // Runs `action`; it, and the shell's settling after it, must end within `limit`.
    void timed(const QString &name, milliseconds limit, const std::function<void()> &action) {
        std::printf("soak: step %d: %s (shown %s)\n", _steps + 1, qPrintable(name), qPrintable(_road.shownState()));
        _road.events->note(QStringLiteral("soak: step %1: ").arg(_steps + 1) + name);
        std::fflush(stdout);
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            action();
        } catch (const std::exception &error) {
            violation(name, QStringLiteral("did not end: %1").arg(QString::fromUtf8(error.what())));
        }
        if (!waitIdle(limit + kSlack)) {
            violation(name, QStringLiteral("the shell is still busy (%1)").arg(_road.shownState()));
        } else if (milliseconds(elapsed.elapsed()) > limit + kSlack) {
            violation(name, QStringLiteral("took %1 ms, past its limit of %2 ms")
                                .arg(elapsed.elapsed())
                                .arg((limit + kSlack).count()));
        }
        checkIdle(name);
    }

    // Waits until no operation of the shell runs and the engine's reports have come in.
    bool waitIdle(milliseconds limit) {
        const auto idle = [this] {
            const auto &state = _road.state();
            const QString shown = _road.shownState();
            return shown != QStringLiteral("connecting") && shown != QStringLiteral("disconnecting") &&
                   !state._recoveringConnection && !state._stateSyncInFlight && !state._routeSwitching;
        };
        if (!ShellRoad::waitFor(idle, limit)) {
            return false;
        }
        // A core that has just died reports once its end has been noticed, which a busy sanitizer
        // build can take a while to do; the shell then recovers. Until that report the shell still
        // shows the connection it had, so the check below waits for the shown state to agree with
        // the engine for as long as noticing an end may take.
        ShellRoad::settle(300ms);
        const auto agreed = [this, &idle] {
            return idle() && (_road.shownState() == QStringLiteral("connected")) == _road.engineRunning();
        };
        (void)ShellRoad::waitFor(agreed, kNoticeEnd);
        return ShellRoad::waitFor(idle, kConnect);
    }

    void checkIdle(const QString &name) {
        check(name, _road.liveConnectionCores() <= 1,
              QStringLiteral("the client holds %1 connection cores").arg(_road.liveConnectionCores()));
        const bool connected = _road.shownState() == QStringLiteral("connected");
        check(name, connected == _road.engineRunning(),
              QStringLiteral("shown %1 while the core %2").arg(_road.shownState(), _road.engineRunning() ? "runs" : "does not run"));
        if (_road.shownState() != QStringLiteral("disconnected")) {
            return;
        }
        check(name, _road.runningCores() == 0, QStringLiteral("a core runs after the disconnect"));
        check(name, _road.liveConnectionCores() == 0,
              QStringLiteral("the client holds %1 connection cores after the disconnect").arg(_road.liveConnectionCores()));
        check(name, _road.proxySetting("ProxyServer") == ShellRoad::kUserProxy,
              QStringLiteral("the user's proxy is not back: %1").arg(_road.proxySetting("ProxyServer").value_or("none")));
        check(name, !_road.snapshotKept(), QStringLiteral("the recovery snapshot is left after the disconnect"));
    }

    void injectFault() {
        const char *route = kRoutes[pick(std::size(kRoutes))];
        const char *kind = kFaults[pick(std::size(kFaults))];
        json::Json fault{{"route", route}, {"kind", kind}, {"times", 1 + pick(2)}};
        if (std::string_view(kind) == "slow") {
            fault["delayMs"] = 200 + pick(kMaxDelayMs - 200);
        }
        std::printf("soak: fault %s on %s\n", kind, route);
        _road.events->note(QStringLiteral("soak: fault %1 on %2").arg(QString::fromLatin1(kind), QString::fromLatin1(route)));
        try {
            if (RoadLoop::await(_admin->call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status == 201) {
                ++_faults;
            }
        } catch (const std::exception &error) {
            std::fprintf(stderr, "soak: the fault was not taken: %s\n", error.what());
        }
    }

    // Kills the newest core; whether there was one.
    bool killCore() {
        if (!_road.killCore()) {
            return false;
        }
        ++_kills;
        std::printf("soak: killed the core\n");
        _road.events->note(QStringLiteral("soak: killed the newest core"));
        return true;
    }

    void check(const QString &name, bool holds, const QString &what) {
        if (!holds) {
            violation(name, what);
        }
    }

    void violation(const QString &name, const QString &what) {
        ++_violations;
        std::printf("soak: VIOLATION after step %d (%s): %s\n", _steps + 1, qPrintable(name), qPrintable(what));
        // One report for the violations of a step: the later ones have the same story.
        if (_reportedStep != _steps) {
            _reportedStep = _steps;
            report();
        }
        std::fflush(stdout);
    }

    // What happened since the last report, the cores still guarded and the end of the newest
    // connection logs.
    void report() {
        std::printf("soak: recent events:\n");
        _road.events->print(stdout);
        std::printf("soak: guarded cores that run:\n");
        for (const std::string &line : _road.host.cores.describe()) {
            std::printf("  %s\n", line.c_str());
        }
        const QDir logs(_road.folder.filePath(QStringLiteral("NIVRA/logs")));
        const QStringList newest =
            logs.entryList({QStringLiteral("connection-*.log")}, QDir::Files, QDir::Time).mid(0, 2);
        for (const QString &name : newest) {
            QFile log(logs.filePath(name));
            if (!log.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QList<QByteArray> lines = log.readAll().split('\n');
            std::printf("soak: the end of %s:\n", qPrintable(name));
            for (qsizetype i = std::max<qsizetype>(0, lines.size() - kLogTail); i < lines.size(); ++i) {
                if (!lines[i].isEmpty()) {
                    std::printf("  %s\n", lines[i].constData());
                }
            }
        }
    }

    std::mt19937_64 _random;
    milliseconds _length;
    ShellRoad _road;
    std::optional<ControlServerClient> _admin;
    int _steps = 0;
    int _faults = 0;
    int _kills = 0;
    int _violations = 0;
    int _reportedStep = -1;
};

} // namespace
} // namespace tarvo::testing

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    long long seconds = 60;
    std::uint64_t seed = std::random_device{}();
    for (const QString &argument : app.arguments().mid(1)) {
        bool ok = false;
        if (argument.startsWith(QStringLiteral("--seed="))) {
            seed = argument.mid(7).toULongLong(&ok);
        } else {
            seconds = argument.toLongLong(&ok);
        }
        if (!ok) {
            std::fprintf(stderr, "usage: tarvo_shell_soak [SECONDS] [--seed=N]\n");
            return 2;
        }
    }
    std::printf("soak: seed %llu (replay with --seed=%llu), %lld s\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(seed), seconds);
    std::fflush(stdout);
    tarvo::testing::Soak soak(seed, std::chrono::seconds(seconds));
    return soak.run();
}
