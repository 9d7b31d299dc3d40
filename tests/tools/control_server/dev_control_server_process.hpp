#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarvo::testing {

// The real tarvo-dev-control-server, started on 127.0.0.1 with a free port for one test and
// stopped when this object goes. With TLS it serves a throwaway certificate made for the test.
class DevControlServerProcess {
public:
    struct Options {
        bool tls = true;
        QString listen = QStringLiteral("127.0.0.1:0");
        QString seedFile; // empty: the built-in demo data
        QString stateFile; // empty: the state lives only as long as the process
        // The addresses the certificate names, as clients reach the server.
        QStringList addresses{QStringLiteral("127.0.0.1")};
    };

    // Starts the server and waits for the URL on its first output line; throws when it does not
    // come up.
    explicit DevControlServerProcess(Options options);
    DevControlServerProcess();
    ~DevControlServerProcess();
    DevControlServerProcess(const DevControlServerProcess &) = delete;
    DevControlServerProcess &operator=(const DevControlServerProcess &) = delete;

    // The URL the server printed, such as "https://127.0.0.1:41234" (no trailing "/").
    [[nodiscard]] const QString &url() const { return _url; }
    // The certificate file to trust for HTTPS (empty without TLS).
    [[nodiscard]] const QString &certificateFile() const { return _certificateFile; }
    // The server's process id.
    [[nodiscard]] qint64 processId() const { return _process->processId(); }
    // Everything the server has logged on standard error so far.
    [[nodiscard]] QString log();
    // The first capture of `pattern` in the log, waiting up to 5 s for it to appear; "" if it
    // does not.
    [[nodiscard]] QString waitForLog(const QString &pattern);
    // How often `text` occurs in the log, waiting up to 5 s for `expected` occurrences: the server
    // logs a request before answering it, but its log comes over a pipe read as events are
    // processed, so it may lag behind answers a client already has.
    [[nodiscard]] int logCount(const QString &text, int expected);

    // The program file of the server.
    [[nodiscard]] static QString program();

private:
    std::unique_ptr<QProcess> _process;
    QString _url;
    QString _certificateFile;
    QString _log;
};

} // namespace tarvo::testing
