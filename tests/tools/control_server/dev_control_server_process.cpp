/*
 * Runs a server program for a test: starts it, takes its URL from the first line it prints,
 * gathers its log and stops it again. The constructor returns only once that line has arrived, so
 * the URL is set before a test can ask for it. Standard output carries the URL and standard error
 * the log, which grows in one string that the waiting methods search again after each round of
 * events.
 */
#include "dev_control_server_process.hpp"

#include "loopback_servers.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <QDir>

#include <stdexcept>

namespace tarvo::testing {

QString DevControlServerProcess::program() {
    return QStringLiteral(TARVO_DEV_CONTROL_SERVER_PROGRAM);
}

DevControlServerProcess::DevControlServerProcess() : DevControlServerProcess(Options{}) {}

DevControlServerProcess::DevControlServerProcess(Options options) : _process(std::make_unique<QProcess>()) {
    QStringList arguments{QStringLiteral("--listen"), options.listen};
    if (options.tls) {
        const auto certificate = TestCertificate::create(options.addresses);
        if (!certificate) {
            throw std::runtime_error("openssl could not make a test certificate");
        }
        _certificateFile = certificate->certificateFile;
        arguments << QStringLiteral("--tls-cert") << _certificateFile << QStringLiteral("--tls-key")
                  << certificate->keyFile;
    }
    if (!options.seedFile.isEmpty()) {
        arguments << QStringLiteral("--seed") << options.seedFile;
    }
    if (!options.stateFile.isEmpty()) {
        arguments << QStringLiteral("--state") << options.stateFile;
    }
    _process->start(program(), arguments);
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!_process->canReadLine()) {
        // Each wait gets only what is left of the 20 s: after 5 s, at most 15 s more.
        if (deadline.hasExpired() || !_process->waitForReadyRead(static_cast<int>(deadline.remainingTime())) ||
            _process->state() == QProcess::NotRunning) {
            // A process may print its line and end at once; the buffered line still counts, and
            // the destructor reports the early end.
            if (_process->canReadLine()) {
                break;
            }
            throw std::runtime_error("the dev control server did not start: " +
                                     _process->readAllStandardError().toStdString());
        }
    }
    _url = QString::fromUtf8(_process->readLine()).trimmed();
}

DevControlServerProcess::~DevControlServerProcess() {
    // A server that ended by itself has failed (a crash shows only as refused connections).
    if (_process->state() == QProcess::NotRunning) {
        // Recorded as a test failure, since a destructor must not throw.
        ADD_FAILURE() << "the dev control server ended early: " << log().right(4000).toStdString();
        return;
    }
    _process->terminate();
    if (!_process->waitForFinished(5000)) {
        _process->kill();
        _process->waitForFinished(5000);
    }
}

// Reading empties the pipe's buffer, so new text is appended and earlier text stays searchable.
QString DevControlServerProcess::log() {
    _log += QString::fromUtf8(_process->readAllStandardError());
    return _log;
}

} // namespace tarvo::testing

namespace tarvo::testing {

QString DevControlServerProcess::waitForLog(const QString &pattern) {
    const QRegularExpression expression(pattern);
    QDeadlineTimer deadline(std::chrono::seconds(5));
    while (true) {
        if (const auto match = expression.match(log()); match.hasMatch()) {
            return match.captured(1);
        }
        if (deadline.hasExpired()) {
            return {};
        }
        // Standard error arrives as events are handled, so they run between two searches.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

int DevControlServerProcess::logCount(const QString &text, int expected) {
    QDeadlineTimer deadline(std::chrono::seconds(5));
    while (true) {
        const auto count = static_cast<int>(log().count(text));
        // An `expected` of 0 returns at once; after 5 s the caller gets the lower count.
        if (count >= expected || deadline.hasExpired()) {
            return count;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

} // namespace tarvo::testing
