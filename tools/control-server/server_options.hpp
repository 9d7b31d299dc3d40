#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::devserver {

// The command line:
//   tarvo-dev-control-server --listen HOST:PORT [--tls-cert FILE --tls-key FILE] [--seed FILE]
//                            [--state FILE]
// PORT 0 picks a free port. An IPv6 host is written in brackets ("[::1]:0"). With --state the
// server starts from the state kept in FILE, when there is one, and keeps its state there.
struct ServerOptions {
    QHostAddress address;
    quint16 port = 0;
    QString certificateFile;
    QString keyFile;
    QString seedFile;
    QString stateFile;

    [[nodiscard]] bool tls() const { return !certificateFile.isEmpty(); }

    // The options, or a usage error in `error`.
    [[nodiscard]] static std::optional<ServerOptions> parse(const QStringList &arguments, QString &error);
};

} // namespace tarvo::devserver
