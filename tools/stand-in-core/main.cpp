// The stand-in proxy core: a test and demo fixture that takes the proxy core's place on machines
// without it. Command line: "run -c CONFIG" serves the configuration, "check -c CONFIG" only reads
// it. It serves the mixed inbounds and the control API on loopback and sends traffic directly to
// its destination, or, for an inbound routed to a node on loopback, through that node as an HTTP
// CONNECT proxy (how probe tests tell reachable, refusing and stalled nodes apart). Knobs (environment):
//   TARVO_STAND_IN_EXIT_CODE=N       exit with N right after reading the configuration
//   TARVO_STAND_IN_STALL_MS=N        wait N ms before listening ("forever": never listen)
//   TARVO_STAND_IN_REFUSE_PORTS=A,B  never listen on these ports (connections are refused)
//   TARVO_STAND_IN_IGNORE_TERM=1     keep running on a termination request
//   TARVO_STAND_IN_REFUSE_NODE=PORT  fail to start when an inbound is routed to the loopback node
//                                    on PORT (as the core fails on a node outbound it cannot use)
// Messages go to standard error, one line each, as the core's start-up output.

#include "control_api.hpp"
#include "mixed_inbound.hpp"
#include "stand_in_config.hpp"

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

void say(const char *level, const QString &text) {
    std::fprintf(stderr, "%s[0000] %s\n", level, text.toUtf8().constData());
    std::fflush(stderr);
}

[[noreturn]] void fatal(const QString &text, int code = 1) {
    say("FATAL", text);
    std::exit(code);
}

struct Knobs {
    std::optional<int> exitCode;
    std::optional<int> stallMs; // -1: forever
    std::set<quint16> refusedPorts;
    bool ignoreTermination = false;
    std::optional<quint16> refusedNodePort;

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
        return knobs;
    }
};

// Turns a termination request (SIGTERM, SIGINT; a console break on Windows) into a call on the
// event loop.
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void()> onRequest) {
        handler() = std::move(onRequest);
#ifdef _WIN32
        SetConsoleCtrlHandler(
            [](DWORD) -> BOOL {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] { handler()(); }, Qt::QueuedConnection);
                return TRUE;
            },
            TRUE);
#else
        if (::pipe(_pipe) != 0) {
            fatal(QStringLiteral("stand-in core: no pipe for signals"));
        }
        writeEnd() = _pipe[1];
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(writeEnd(), &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        _notifier = std::make_unique<QSocketNotifier>(_pipe[0], QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] {
            char byte = 0;
            [[maybe_unused]] const auto read = ::read(_pipe[0], &byte, 1);
            handler()();
        });
#endif
    }

private:
    static std::function<void()> &handler() {
        static std::function<void()> callback;
        return callback;
    }
#ifndef _WIN32
    static int &writeEnd() {
        static int descriptor = -1;
        return descriptor;
    }
    int _pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> _notifier;
#endif
};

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
    for (const auto &[inboundPort, node] : config.nodeRelays) {
        if (knobs.refusedNodePort == node.port) {
            fatal(QStringLiteral("initialize outbound: node on port %1 refused as asked").arg(node.port));
        }
    }
    TerminationWatch termination([&knobs] {
        if (knobs.ignoreTermination) {
            say("INFO", QStringLiteral("stand-in core: ignoring the termination request as asked"));
        } else {
            say("INFO", QStringLiteral("stand-in core: stopping"));
            QCoreApplication::exit(0);
        }
    });
    if (knobs.stallMs) {
        say("INFO", QStringLiteral("stand-in core: stalling before listening as asked"));
        if (*knobs.stallMs >= 0) {
            QTimer::singleShot(*knobs.stallMs, &app, [&] { listenEverywhere(config, knobs, &app); });
        }
    } else {
        listenEverywhere(config, knobs, &app);
    }
    return QCoreApplication::exec();
}
