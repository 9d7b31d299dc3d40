// tarvo-dev-control-server: the control API on loopback for tests and demos. The first line of
// standard output is the URL it serves; the log goes to standard error.
#include "domain/demo_service.hpp"
#include "base/errors/app_exception.hpp"
#include "http/dev_http_server.hpp"
#include "http/tls_listener.hpp"
#include "server_options.hpp"
#include "state_file.hpp"
#include "base/time/system_clock.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

using namespace tarvo;
using namespace tarvo::devserver;

int fail(const QString &message, int code = 1) {
    QTextStream(stderr) << "tarvo-dev-control-server: " << message << Qt::endl;
    return code;
}

// Throws instead of returning empty bytes, so a file that cannot be opened is not mistaken for an
// empty one.
QByteArray readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateException(QStringLiteral("cannot read ") + path);
    }
    return file.readAll();
}

// QSslKey must be told the algorithm in advance and is null when the PEM does not fit it, so RSA
// is tried first and then EC. A key of another kind, or one locked by a passphrase, ends in the
// exception.
QSslKey readKey(const QString &path) {
    const QByteArray pem = readFile(path);
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        if (QSslKey key(pem, algorithm, QSsl::Pem); !key.isNull()) {
            return key;
        }
    }
    throw StateException(QStringLiteral("no private key in ") + path);
}

QString urlOf(const ServerOptions &options, quint16 port) {
    const QString host = options.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + options.address.toString() + QLatin1Char(']')
                             : options.address.toString();
    return (options.tls() ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':') +
           QString::number(port);
}

// Restores the service from the state file; when the file holds none to use, the service stays
// as the seed made it, and the log says why.
void restore(const StateFile &file, std::optional<DemoService> &service, const DemoContext &context,
             const Json &seed) {
    // Filled by load() when it returns nothing, or by the catch below when the service rejects the
    // state, so the last log line has a cause to show.
    QString reason;
    if (const auto state = file.load(reason)) {
        try {
            service->restoreState(*state);
            serverLog(QStringLiteral("state: restored from ") + file.path());
            return;
        } catch (const std::exception &e) {
            reason = QStringLiteral("unusable: ") + QString::fromUtf8(e.what());
            // restoreState may have thrown after changing part of the service, so it is built anew
            // from the seed rather than kept half restored.
            service.emplace(context, seed);
        }
    }
    serverLog(QStringLiteral("state: starting from the seed (%1 %2)").arg(file.path(), reason));
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QString usage;
    const auto options = ServerOptions::parse(QCoreApplication::arguments(), usage);
    if (!options) {
        // Exit code 2 marks a usage error; failures further down exit with 1.
        return fail(usage, 2);
    }
    try {
        // Without --seed the data comes from the Qt resource built into the program, which the
        // ":/" prefix selects. The raw text is kept beside the parsed JSON because StateFile takes
        // its digest from these bytes.
        const QByteArray seedText =
            readFile(options->seedFile.isEmpty() ? QStringLiteral(":/seed/demo_seed.json") : options->seedFile);
        const Json seed =
            json::parse(std::string_view(seedText.constData(), static_cast<size_t>(seedText.size())));

        // Locals are destroyed in reverse order, so the clock, random source, context, service and
        // state file outlive the server declared after them. The server's callbacks hold
        // references to the service and state file; keep this order.
        SystemClock clock;
        SecureRandom random;
        DemoContext context{clock, random, {}};
        std::optional<DemoService> service;
        service.emplace(context, seed);
        std::optional<StateFile> stateFile;
        if (!options->stateFile.isEmpty()) {
            restore(stateFile.emplace(options->stateFile, seedText), service, context, seed);
        }
        RouteTable routes;
        FaultInjector faults;
        service->addRoutes(routes);
        faults.addRoutes(routes);

        DevHttpServer server(routes, faults,
                             [&service](const ApiRequest &request) { service->devices().revokeNamedBy(request); });
        if (stateFile) {
            // Hands over the whole state on each call; StateFile::save skips the write when
            // nothing changed.
            server.onAnswered([&stateFile, &service] { stateFile->save(service->saveState()); });
        }
        QTcpServer *listener = nullptr;
        if (options->tls()) {
            const QSslCertificate certificate(readFile(options->certificateFile), QSsl::Pem);
            if (certificate.isNull()) {
                throw StateException(QStringLiteral("no certificate in ") + options->certificateFile);
            }
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(certificate);
            configuration.setPrivateKey(readKey(options->keyFile));
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            // Either listener is a child of the server, which deletes it, so no path below has to.
            listener = new TlsListener(configuration, &server);
        } else {
            listener = new QTcpServer(&server);
        }
        if (!listener->listen(options->address, options->port)) {
            return fail(
                QStringLiteral("cannot listen on %1:%2").arg(options->address.toString()).arg(options->port));
        }
        server.bind(listener);
        const quint16 port = listener->serverPort();
        // Set only after listen(), because with port 0 the system picks the port and serverPort()
        // is the first to know it. Printing the URL this late also means that whoever reads it can
        // connect at once.
        context.baseUrl = urlOf(*options, port);
        std::printf("%s\n", context.baseUrl.toUtf8().constData());
        // Standard output is usually block-buffered when it goes to a pipe, and exec() blocks
        // while the server runs; without the flush a waiting parent process might not see the URL.
        std::fflush(stdout);
        return QCoreApplication::exec();
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
}
