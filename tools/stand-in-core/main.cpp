// The stand-in proxy core: a test and demo fixture that takes the proxy core's place on machines
// without it. Command line: "run -c CONFIG" serves the configuration, "check -c CONFIG" only reads
// it. It serves the mixed inbounds and the control API on loopback and sends traffic directly to
// its destination, or, for an inbound routed to a node on loopback, through that node as an HTTP
// CONNECT proxy (how probe tests tell reachable, refusing and stalled nodes apart). Knobs (environment):
//   TARVO_STAND_IN_EXIT_CODE=N       exit with N right after reading the configuration
//   TARVO_STAND_IN_STALL_MS=N        wait N ms before listening ("forever": never listen)
//   TARVO_STAND_IN_REFUSE_PORTS=A,B  never listen on these ports (connections are refused)
//   TARVO_STAND_IN_IGNORE_TERM=1     keep running on a termination request
//   TARVO_STAND_IN_REFUSE_NODE=PORT  fail to start when an outbound is the loopback node on PORT
//                                    (as the core fails on a node outbound it cannot use)
//   TARVO_STAND_IN_TUN_INTERFACE=1   bring the tun inbound's interface up for real (tun_interface.hpp);
//                                    only in a network namespace of the caller's own: the stand-in
//                                    carries no packets, so its routes would cut a machine off.
//                                    Without it a tun inbound is read and checked, nothing more
//   TARVO_STAND_IN_TUN_HOLD=down     create the tun inbound's interface but never bring it up
//   TARVO_STAND_IN_TUN_HOLD=routes   bring it up without its routes; SIGUSR1 adds them
//   TARVO_STAND_IN_TUN_HOLD_ONCE=PATH  hold only when no file is at PATH, and create it: the core
//                                    started next (the restart) brings the interface up fully
// Messages go to standard error, one line each, as the core's start-up output.

#include "control_api.hpp"
#include "mixed_inbound.hpp"
#include "stand_in_config.hpp"
#include "tun_interface.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

using tarvo::standin::ControlApi;
using tarvo::standin::MixedInbound;
using tarvo::standin::StandInConfig;
using tarvo::standin::TunInterface;

void say(const char *level, const QString &text) {
    std::fprintf(stderr, "%s[0000] %s\n", level, text.toUtf8().constData());
    std::fflush(stderr);
}

[[noreturn]] void fatal(const QString &text, int code = 1) {
    say("FATAL", text);
    std::exit(code);
}

enum class TunHold { none, down, routes };

struct Knobs {
    std::optional<int> exitCode;
    std::optional<int> stallMs; // -1: forever
    std::set<quint16> refusedPorts;
    bool ignoreTermination = false;
    std::optional<quint16> refusedNodePort;
    bool tunInterface = false;
    TunHold tunHold = TunHold::none;

    static Knobs fromEnvironment() {
        Knobs knobs;
        bool ok = false;
        if (const int code = qEnvironmentVariableIntValue("TARVO_STAND_IN_EXIT_CODE", &ok); ok) {
            knobs.exitCode = code;
        }
        const QString stall = qEnvironmentVariable("TARVO_STAND_IN_STALL_MS");
        if (stall == QLatin1String("forever")) {
            knobs.stallMs = -1;
        } else if (const int ms = stall.toInt(&ok); ok && ms >= 0) {
            knobs.stallMs = ms;
        }
        for (const QString &word : qEnvironmentVariable("TARVO_STAND_IN_REFUSE_PORTS").split(QLatin1Char(','))) {
            if (const uint port = word.trimmed().toUInt(&ok); ok && port > 0 && port <= 65535) {
                knobs.refusedPorts.insert(static_cast<quint16>(port));
            }
        }
        knobs.ignoreTermination = qEnvironmentVariable("TARVO_STAND_IN_IGNORE_TERM") == QLatin1String("1");
        if (const uint port = qEnvironmentVariableIntValue("TARVO_STAND_IN_REFUSE_NODE", &ok); ok && port > 0 &&
                                                                                              port <= 65535) {
            knobs.refusedNodePort = static_cast<quint16>(port);
        }
        knobs.tunInterface = qEnvironmentVariable("TARVO_STAND_IN_TUN_INTERFACE") == QLatin1String("1");
        if (knobs.tunInterface) {
            knobs.tunHold = tunHoldFromEnvironment();
        }
        return knobs;
    }

    static TunHold tunHoldFromEnvironment() {
        const QString hold = qEnvironmentVariable("TARVO_STAND_IN_TUN_HOLD");
        const TunHold asked = hold == QLatin1String("down")     ? TunHold::down
                              : hold == QLatin1String("routes") ? TunHold::routes
                                                                : TunHold::none;
        const QString once = qEnvironmentVariable("TARVO_STAND_IN_TUN_HOLD_ONCE");
        if (asked == TunHold::none || once.isEmpty()) {
            return asked;
        }
        QFile marker(once);
        if (marker.exists()) {
            return TunHold::none;
        }
        (void)marker.open(QIODevice::WriteOnly);
        return asked;
    }
};

// Turns signals into calls on the event loop: a termination request (SIGTERM, SIGINT; a console
// break on Windows) and, where there are signals, the cue SIGUSR1 that ends a held step.
class SignalWatch {
public:
    SignalWatch(std::function<void()> onTermination, std::function<void()> onCue) {
        termination() = std::move(onTermination);
#ifdef _WIN32
        (void)onCue;
        SetConsoleCtrlHandler(
            [](DWORD) -> BOOL {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] { termination()(); }, Qt::QueuedConnection);
                return TRUE;
            },
            TRUE);
#else
        _onCue = std::move(onCue);
        if (::pipe(_pipe) != 0) {
            fatal(QStringLiteral("stand-in core: no pipe for signals"));
        }
        writeEnd() = _pipe[1];
        struct sigaction action {};
        action.sa_handler = [](int signal) {
            const char byte = static_cast<char>(signal);
            [[maybe_unused]] const auto written = ::write(writeEnd(), &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGUSR1, &action, nullptr);
        _notifier = std::make_unique<QSocketNotifier>(_pipe[0], QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] {
            char byte = 0;
            [[maybe_unused]] const auto read = ::read(_pipe[0], &byte, 1);
            if (byte == SIGUSR1) {
                _onCue();
            } else {
                termination()();
            }
        });
#endif
    }

private:
    static std::function<void()> &termination() {
        static std::function<void()> callback;
        return callback;
    }
#ifndef _WIN32
    static int &writeEnd() {
        static int descriptor = -1;
        return descriptor;
    }
    std::function<void()> _onCue;
    int _pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> _notifier;
#endif
};

// Brings the tun inbound's interface up as far as the hold allows, before the inbounds listen (as
// the core starts its tun inbound with the others). A system that refuses ends the start.
std::unique_ptr<TunInterface> startTun(const StandInConfig &config, const Knobs &knobs) {
    if (!config.tun || !knobs.tunInterface) {
        return nullptr;
    }
    const TunHold hold = knobs.tunHold;
    try {
        auto tun = std::make_unique<TunInterface>(*config.tun);
        if (hold == TunHold::down) {
            say("INFO", QStringLiteral("stand-in core: leaving the tun interface down as asked"));
            return tun;
        }
        tun->bringUp();
        if (hold == TunHold::routes) {
            say("INFO", QStringLiteral("stand-in core: holding the tun routes back until SIGUSR1 as asked"));
        } else {
            tun->addRoutes();
        }
        return tun;
    } catch (const tarvo::standin::TunError &error) {
        fatal(QStringLiteral("start inbound/tun[%1]: %2")
                  .arg(QString::fromStdString(config.tun->interfaceName), QString::fromUtf8(error.what())));
    }
}

void listenEverywhere(const StandInConfig &config, const Knobs &knobs, QObject *owner) {
    const auto refused = [&knobs](quint16 port) {
        if (knobs.refusedPorts.contains(port)) {
            say("INFO", QStringLiteral("stand-in core: refusing port %1 as asked").arg(port));
            return true;
        }
        return false;
    };
    for (const auto &address : config.mixedInbounds) {
        if (refused(address.port)) {
            continue;
        }
        std::optional<tarvo::standin::NodeRelay> node;
        if (const auto relay = config.nodeRelays.find(address.port); relay != config.nodeRelays.end()) {
            node = tarvo::standin::NodeRelay{QString::fromStdString(relay->second.host), relay->second.port};
        }
        auto *inbound = new MixedInbound(node, owner);
        QString error;
        if (!inbound->listen(QString::fromStdString(address.host), address.port, error)) {
            fatal(QStringLiteral("start inbound/mixed: listen tcp %1:%2: %3")
                      .arg(QString::fromStdString(address.host))
                      .arg(address.port)
                      .arg(error));
        }
    }
    if (config.controlApi && !refused(config.controlApi->port)) {
        auto *api = new ControlApi(config.defaultMode, config.controlSecret, owner);
        QString error;
        if (!api->listen(QString::fromStdString(config.controlApi->host), config.controlApi->port, error)) {
            fatal(QStringLiteral("start clash api: listen tcp %1:%2: %3")
                      .arg(QString::fromStdString(config.controlApi->host))
                      .arg(config.controlApi->port)
                      .arg(error));
        }
    }
    say("INFO", QStringLiteral("stand-in core started"));
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 3 || (arguments[0] != QLatin1String("run") && arguments[0] != QLatin1String("check")) ||
        (arguments[1] != QLatin1String("-c") && arguments[1] != QLatin1String("--config"))) {
        fatal(QStringLiteral("usage: sing-box run|check -c CONFIG"), 2);
    }
    const QString path = arguments[2];
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fatal(QStringLiteral("read config at %1: %2").arg(path, file.errorString()));
    }
    StandInConfig config;
    try {
        config = tarvo::standin::readStandInConfig(file.readAll().toStdString());
    } catch (const tarvo::standin::ConfigError &error) {
        fatal(QStringLiteral("decode config at %1: %2").arg(path, QString::fromUtf8(error.what())));
    }
    if (arguments[0] == QLatin1String("check")) {
        return 0;
    }

    const Knobs knobs = Knobs::fromEnvironment();
    if (knobs.exitCode) {
        fatal(QStringLiteral("stand-in core: exiting early as asked"), *knobs.exitCode);
    }
    for (const auto &node : config.loopbackNodes) {
        if (knobs.refusedNodePort == node.port) {
            fatal(QStringLiteral("initialize outbound: node on port %1 refused as asked").arg(node.port));
        }
    }
    std::unique_ptr<TunInterface> tun;
    const SignalWatch signalWatch(
        [&knobs] {
            if (knobs.ignoreTermination) {
                say("INFO", QStringLiteral("stand-in core: ignoring the termination request as asked"));
            } else {
                say("INFO", QStringLiteral("stand-in core: stopping"));
                QCoreApplication::exit(0);
            }
        },
        [&tun, &knobs] {
            if (tun && knobs.tunHold == TunHold::routes) {
                try {
                    tun->addRoutes();
                    say("INFO", QStringLiteral("stand-in core: tun routes added"));
                } catch (const tarvo::standin::TunError &error) {
                    fatal(QStringLiteral("add tun routes: %1").arg(QString::fromUtf8(error.what())));
                }
            }
        });
    const auto start = [&] {
        tun = startTun(config, knobs);
        listenEverywhere(config, knobs, &app);
    };
    if (knobs.stallMs) {
        say("INFO", QStringLiteral("stand-in core: stalling before listening as asked"));
        if (*knobs.stallMs >= 0) {
            QTimer::singleShot(*knobs.stallMs, &app, start);
        }
    } else {
        start();
    }
    return QCoreApplication::exec();
}
