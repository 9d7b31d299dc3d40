/*
 * Turns the command line into a ServerOptions, or into one error text and no options. It checks
 * syntax, the address and which options go together; the named files are not opened here, so a bad
 * path shows up only when the file is used.
 */
#include "server_options.hpp"

#include <QCommandLineParser>

namespace tarvo::devserver {

std::optional<ServerOptions> ServerOptions::parse(const QStringList &arguments, QString &error) {
    QCommandLineParser parser;
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port."),
                                    QStringLiteral("HOST:PORT"));
    const QCommandLineOption certificate(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("PEM private key."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Demo data (JSON)."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption state(QStringLiteral("state"), QStringLiteral("State kept across runs (JSON)."),
                                   QStringLiteral("FILE"));
    parser.addOptions({listen, certificate, key, seed, state});
    // parse() reports an error to the caller, where process() would print it and end the program
    // itself.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
        return std::nullopt;
    }

    const QString endpoint = parser.value(listen);
    // The last colon separates the port, since an IPv6 host has colons of its own. "[::1]:0"
    // splits at index 5 into "[::1]" and "0", and the brackets are then removed to leave "::1".
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    QString host = endpoint.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    bool numeric = false;
    const uint port = endpoint.mid(colon + 1).toUInt(&numeric);
    ServerOptions options;
    // A missing --listen gives an empty endpoint and colon -1, so it fails here too, which makes
    // the option required. setAddress comes last and also stores the parsed address; it takes no
    // host names.
    if (colon <= 0 || !numeric || port > 65535 || !options.address.setAddress(host)) {
        error = QStringLiteral("--listen needs HOST:PORT with an IP address, such as 127.0.0.1:0");
        return std::nullopt;
    }
    options.port = static_cast<quint16>(port);
    options.certificateFile = parser.value(certificate);
    options.keyFile = parser.value(key);
    // Both or neither: ServerOptions::tls() looks at the certificate alone and relies on the key
    // being there with it.
    if (options.certificateFile.isEmpty() != options.keyFile.isEmpty()) {
        error = QStringLiteral("--tls-cert and --tls-key go together");
        return std::nullopt;
    }
    options.seedFile = parser.value(seed);
    options.stateFile = parser.value(state);
    return options;
}

} // namespace tarvo::devserver
