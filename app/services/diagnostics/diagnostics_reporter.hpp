#pragma once

#include "base/async/single_flight.hpp"
#include "services/diagnostics/app_diagnostic_log.hpp"
#include "services/diagnostics/diagnostic_models.hpp"
#include "services/diagnostics/diagnostic_upload_client.hpp"
#include "services/diagnostics/diagnostic_upload_queue.hpp"
#include "base/time/clock.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::diagnostics {

class ConnectionAttempt;

// Whether an upload failure means the server cannot be reached now (no network, a time-out, a
// failed TLS handshake), as opposed to an answer.
[[nodiscard]] bool isTransportFailure(const std::exception_ptr &error);

// Whether an upload walk ends at this failure: transport failures, 429 and server errors end it;
// a rejected record, a broken receipt or an unreadable file only skip that record.
[[nodiscard]] bool endsUploadWalk(const std::exception_ptr &error);

// Records application incidents and connection attempts for one identity (upload client, device
// token, version facts) and uploads the queue through that client. Nothing here throws to its
// caller except beginConnection and the outcome calls of ConnectionAttempt, which the shell
// catches and logs.
class DiagnosticsReporter : public std::enable_shared_from_this<DiagnosticsReporter> {
public:
    struct Identity {
        std::shared_ptr<DiagnosticUploadClient> client{}; // none: records are only queued
        std::optional<QString> deviceToken{};
        std::function<void()> queuedHook{}; // called after each queued record; none: flush at once
        QString appVersion{};
        std::int64_t buildNumber = 0;
        QString systemVersion{};
    };

    struct Services {
        std::shared_ptr<AppDiagnosticLog> log{};
        std::shared_ptr<DiagnosticUploadQueue> queue{};
        Clock *clock = nullptr;
    };

    // What beginConnection records of the connection it starts.
    struct ConnectionFacts {
        QString nodeId{};
        QString protocol{};
        std::optional<QString> routeMode{};
        std::optional<QString> security{};
        std::optional<QString> trafficMode{};
        std::optional<QString> transport{};
        DiagnosticMetadata metadata{};
    };

    static std::shared_ptr<DiagnosticsReporter> create(Identity identity, Services services);

    [[nodiscard]] const Identity &identity() const noexcept { return _identity; }
    [[nodiscard]] AppDiagnosticLog &log() const noexcept { return *_services.log; }
    [[nodiscard]] DiagnosticUploadQueue &queue() const noexcept { return *_services.queue; }
    [[nodiscard]] Clock &clock() const noexcept { return *_services.clock; }

    // A new attempt with a fresh id; logs "connection_started" without waiting.
    std::shared_ptr<ConnectionAttempt> beginConnection(ConnectionFacts facts);

    // Logs "app_incident", queues an AppIncident and runs the queued step. Never fails.
    QCoro::Task<void> recordAppIncident(DiagnosticError error, QString code, DiagnosticMetadata metadata,
                                        QString severity = QStringLiteral("error"),
                                        std::optional<QString> stackTrace = std::nullopt,
                                        std::optional<QString> incidentId = std::nullopt);

    // One upload walk through this reporter's client (joined while one runs). Never fails.
    QCoro::Task<QueueWalkResult> flush();

    // "<prefix><micros in hex>-<counter>".
    [[nodiscard]] QString newId(const QString &prefix);

    // After a record was queued: the queued hook, or a flush that nobody waits for.
    void runQueuedStep();

private:
    DiagnosticsReporter(Identity identity, Services services);
    static QCoro::Task<void> _recordAppIncident(std::shared_ptr<DiagnosticsReporter> self, DiagnosticError error,
                                                QString code, DiagnosticMetadata metadata, QString severity,
                                                std::optional<QString> stackTrace,
                                                std::optional<QString> incidentId);
    static QCoro::Task<QueueWalkResult> _flush(std::shared_ptr<DiagnosticsReporter> self);

    Identity _identity;
    Services _services;
    int _idCounter = 0;
    async::SingleFlight<QueueWalkResult> _flight;
};

// One connect, switch or reconnect operation of the shell: stages with elapsed times, then exactly
// one outcome. The outcome calls throw StateException ("连接尝试已经结束") once an outcome has begun.
class ConnectionAttempt : public std::enable_shared_from_this<ConnectionAttempt> {
public:
    static constexpr std::int64_t kElapsedLimitMs = 2'147'483'648; // 2^31 ms
    static constexpr qint64 kConnectionLogTailBytes = 65'536;

    ConnectionAttempt(std::shared_ptr<DiagnosticsReporter> reporter, QString attemptId,
                      DiagnosticsReporter::ConnectionFacts facts, json::Json metadata, Instant startedAt);

    [[nodiscard]] const QString &attemptId() const noexcept { return _attemptId; }
    [[nodiscard]] const std::vector<DiagnosticTimelineEvent> &timeline() const noexcept { return _timeline; }

    // Appends a stage (ignored once finished); an invalid status throws ArgumentException.
    void markStage(const QString &stage, const std::optional<QString> &detail = std::nullopt,
                   const QString &status = QStringLiteral("completed"),
                   const std::optional<QString> &errorCode = std::nullopt);

    QCoro::Task<ConnectionDiagnosticResult> succeed();
    QCoro::Task<DiagnosticIncident> fail(std::optional<QString> connectionLogPath, DiagnosticError error,
                                         QString errorCode, QString failureStage, DiagnosticMetadata metadata = {},
                                         std::optional<QString> stackTrace = std::nullopt);
    QCoro::Task<ConnectionDiagnosticResult> cancel(QString reason);

private:
    void _beginOutcome();
    [[nodiscard]] ConnectionDiagnosticResult _buildResult(Instant finishedAt, const DiagnosticMetadata &extra,
                                                          const QString &result,
                                                          const std::optional<QString> &failureStage = std::nullopt,
                                                          const std::optional<QString> &errorCode = std::nullopt) const;
    [[nodiscard]] DiagnosticMetadata _metadataWith(const DiagnosticMetadata &extra) const;
    static QCoro::Task<DiagnosticIncident> _fail(std::shared_ptr<ConnectionAttempt> self,
                                                 std::optional<QString> connectionLogPath, DiagnosticError error,
                                                 QString errorCode, QString failureStage,
                                                 DiagnosticMetadata metadata, std::optional<QString> stackTrace);
    // Marks the attempt finished, queues its result and logs `event` with the attempt, the node
    // and one more entry.
    static QCoro::Task<ConnectionDiagnosticResult> _finish(std::shared_ptr<ConnectionAttempt> self,
                                                           ConnectionDiagnosticResult result, QString event,
                                                           std::pair<QString, DiagnosticValue> detail);

    std::shared_ptr<DiagnosticsReporter> _reporter;
    QString _attemptId;
    DiagnosticsReporter::ConnectionFacts _facts;
    json::Json _metadata;
    Instant _startedAt;
    std::vector<DiagnosticTimelineEvent> _timeline;
    bool _finishing = false;
    bool _finished = false;
};

} // namespace tarvo::diagnostics
