/*
 * Turns application errors and connection attempts into diagnostic records, puts them in the
 * upload queue and sends them to the server. The reporter hands out attempts; an attempt gathers
 * stages in a timeline until succeed, cancel or fail builds its result, and both kinds of record
 * end in a queue write followed by runQueuedStep. That step calls the hook or starts a flush, in
 * which routeUpload picks the upload call for a record and endsUploadWalk decides whether a
 * failure ends the walk. The coroutines of reporter and attempt hold a shared pointer to their
 * object, so it outlives the work it started.
 */
#include "services/diagnostics/diagnostics_reporter.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/http/http_client.hpp"

#include <algorithm>

namespace tarvo::diagnostics {
namespace {

// Applies to the application log tail and the connection log tail together, after _fail has joined
// them.
constexpr int kIncidentLogTailLimit = 300;
constexpr qsizetype kErrorCodeLimit = 256;

const QString kFinishedMessage = QStringLiteral("连接尝试已经结束");

// A ControlApiException can also stand for a request that got no answer; its code string is what
// tells that case from a reply.
bool isTransportCode(const QString &code) {
    return code == QLatin1String("network_error") || code == QLatin1String("timeout") ||
           code == QLatin1String("tls_error");
}

// The three listed kinds concern a single request or its answer, so the walk may go on to the next
// record. A kind added later falls under default and ends the walk until it is listed here.
bool isTransportKind(http::HttpFailureKind kind) {
    switch (kind) {
    case http::HttpFailureKind::cancelled:
    case http::HttpFailureKind::bodyTooLarge:
    case http::HttpFailureKind::tooManyRedirects:
        return false;
    default:
        return true;
    }
}

// Routes one queued record to its upload. An application incident goes the public way when the
// reporter has no device token or the record says its identity is unverified, and falls back to
// it when the server refuses the device's authentication. (Arguments of a co_await expression are
// never temporaries here: GCC 12 destroys such temporaries twice.)
QCoro::Task<void> routeUpload(std::shared_ptr<DiagnosticUploadClient> client, QString deviceToken,
                              DiagnosticRecordKind kind, json::Json payload) {
    // Only a literal false marks the record as unverified; a missing metadata object or a missing
    // entry leaves it eligible for the device route. _recordAppIncident writes this entry when the
    // reporter has no token, so the record keeps its public route even if a reporter with a token
    // uploads it later.
    const auto metadata = payload.find("metadata");
    const bool unverified = metadata != payload.end() && metadata->is_object() &&
                            metadata->contains("identityVerified") && (*metadata)["identityVerified"] == false;
    if (kind == DiagnosticRecordKind::appIncident && !deviceToken.isEmpty() && !unverified) {
        try {
            // The payload is not moved here, because the public upload below still needs it after
            // a refusal.
            auto uploading = client->uploadAppIncident(deviceToken, payload);
            co_await uploading;
            co_return;
        } catch (const ControlApiException &e) {
            // An error without an HTTP status counts as 0 and is rethrown like a 500, so it
            // reaches the stop rule of the walk. With 401 or 403 the handler just ends and control
            // falls through to the public upload, since C++ does not allow co_await inside a
            // handler.
            const int status = e.httpStatus().value_or(0);
            if (status != 401 && status != 403) {
                throw;
            }
        }
    }
    // With an empty token the first two branches are not reached through _flush, which then limits
    // the walk to application incidents.
    auto uploading = kind == DiagnosticRecordKind::incident ? client->uploadDiagnosticIncident(deviceToken, payload)
                     : kind == DiagnosticRecordKind::connectionResult
                         ? client->uploadConnectionResult(deviceToken, payload)
                         : client->uploadPublicAppIncident(payload);
    co_await uploading;
}

// Holding the reporter by value keeps it alive until the walk ends. The walk's result is dropped,
// as nobody waits for it.
QCoro::Task<void> flushUnattended(std::shared_ptr<DiagnosticsReporter> reporter) {
    auto walking = reporter->flush();
    co_await walking;
}

// With 350 lines and a limit of 300, mid(50) drops the 50 oldest; a list within the limit comes
// back whole.
QStringList lastLines(QStringList lines, int limit) {
    return lines.size() > limit ? lines.mid(lines.size() - limit) : lines;
}

} // namespace

// An exception_ptr can be examined only by rethrowing it, and rethrowing a null one is undefined,
// hence the check first.
bool isTransportFailure(const std::exception_ptr &error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &e) {
        return isTransportCode(e.code());
    } catch (const http::HttpException &e) {
        return isTransportKind(e.kind());
    } catch (const TimeoutException &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool endsUploadWalk(const std::exception_ptr &error) {
    if (isTransportFailure(error)) {
        return true;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &e) {
        // A missing status becomes 0 and does not end the walk. So 429 and 503 end it, while 404
        // leaves that record queued and the walk moves on.
        const int status = e.httpStatus().value_or(0);
        return status == 429 || status >= 500;
    } catch (...) {
        return false;
    }
}

// The constructor is private, so make_shared cannot reach it. Shared ownership is required because
// the methods call shared_from_this. The log, queue and clock in services must be set, as their
// accessors dereference them unchecked.
std::shared_ptr<DiagnosticsReporter> DiagnosticsReporter::create(Identity identity, Services services) {
    return std::shared_ptr<DiagnosticsReporter>(new DiagnosticsReporter(std::move(identity), std::move(services)));
}

DiagnosticsReporter::DiagnosticsReporter(Identity identity, Services services)
    : _identity(std::move(identity)), _services(std::move(services)) {}

// The counter keeps ids apart when two are made in the same microsecond, and it is shared by all
// prefixes. For example, 255 microseconds with prefix "attempt-" and counter 0 give
// "attempt-ff-0".
QString DiagnosticsReporter::newId(const QString &prefix) {
    return prefix + QString::number(clock().now().microseconds(), 16) + u'-' + QString::number(_idCounter++);
}

void DiagnosticsReporter::runQueuedStep() {
    // A hook replaces the flush entirely, so its owner decides when the queue is uploaded.
    if (_identity.queuedHook) {
        async::invokeReportingErrors(_identity.queuedHook);
        return;
    }
    async::spawn(flushUnattended(shared_from_this()));
}

std::shared_ptr<ConnectionAttempt> DiagnosticsReporter::beginConnection(ConnectionFacts facts) {
    const QString attemptId = newId(QStringLiteral("attempt-"));
    // Must run before facts is moved into the attempt below, which takes this sanitized copy as a
    // separate argument.
    json::Json metadata = DiagnosticSanitizer::metadata(facts.metadata);
    DiagnosticMetadata logged = {{QStringLiteral("attemptId"), attemptId},
                                 {QStringLiteral("nodeId"), facts.nodeId},
                                 {QStringLiteral("protocol"), facts.protocol}};
    // These pointers refer into facts, so the loop has to finish before facts is moved. Facts that
    // are not set are left out of the log entry.
    const std::pair<const char *, const std::optional<QString> *> optionalFacts[] = {
        {"transport", &facts.transport},
        {"security", &facts.security},
        {"routeMode", &facts.routeMode},
        {"trafficMode", &facts.trafficMode}};
    for (const auto &[name, value] : optionalFacts) {
        if (*value) {
            logged.emplace_back(QString::fromLatin1(name), **value);
        }
    }
    auto attempt = std::make_shared<ConnectionAttempt>(shared_from_this(), attemptId, std::move(facts),
                                                       std::move(metadata), clock().now());
    async::spawn(log().info(QStringLiteral("connection_started"), logged));
    return attempt;
}

QCoro::Task<void> DiagnosticsReporter::recordAppIncident(DiagnosticError error, QString code,
                                                         DiagnosticMetadata metadata, QString severity,
                                                         std::optional<QString> stackTrace,
                                                         std::optional<QString> incidentId) {
    // The static coroutine gets its own shared pointer, because a member coroutine would keep only
    // a bare this across its suspensions.
    return _recordAppIncident(shared_from_this(), std::move(error), std::move(code), std::move(metadata),
                              std::move(severity), std::move(stackTrace), std::move(incidentId));
}

QCoro::Task<void> DiagnosticsReporter::_recordAppIncident(std::shared_ptr<DiagnosticsReporter> self,
                                                          DiagnosticError error, QString code,
                                                          DiagnosticMetadata metadata, QString severity,
                                                          std::optional<QString> stackTrace,
                                                          std::optional<QString> incidentId) {
    try {
        const QString errorCode =
            DiagnosticSanitizer::optionalText(code, kErrorCodeLimit).value_or(QStringLiteral("unknown_error"));
        // Any severity other than "fatal" is recorded as "error", so an unexpected value does not
        // cost the record.
        const QString level = severity == QLatin1String("fatal") ? severity : QStringLiteral("error");
        // The code and severity are added to a copy, since the incident carries them as fields of
        // its own and its metadata should not repeat them.
        DiagnosticMetadata logged = metadata;
        logged.emplace_back(QStringLiteral("errorCode"), errorCode);
        logged.emplace_back(QStringLiteral("severity"), level);
        const std::optional<DiagnosticError> loggedError = error;
        auto logging = self->log().error(QStringLiteral("app_incident"), loggedError, logged, stackTrace);
        // Waiting here means the tail below is requested only after this entry's logging call has
        // completed.
        co_await logging;

        const Identity &identity = self->_identity;
        const QString id = incidentId ? *incidentId : self->newId(QStringLiteral("app-incident-"));
        const QString version =
            identity.appVersion.trimmed().isEmpty() ? QStringLiteral("unknown") : identity.appVersion;
        QStringList tail = co_await self->log().tail();
        // A blank token counts as none, matching the trimming in _flush.
        if (!identity.deviceToken || identity.deviceToken->trimmed().isEmpty()) {
            metadata.emplace_back(QStringLiteral("identityVerified"), false);
        }
        // The values are made acceptable before this point or inline: a blank version becomes
        // "unknown" and a build number of -1 becomes 0.
        const AppIncident incident({
            .incidentId = id,
            .severity = level,
            .errorCode = errorCode,
            .message = error.text(),
            .occurredAt = self->clock().now(),
            .appVersion = version,
            .appBuildNumber = std::max<std::int64_t>(0, identity.buildNumber),
            .platform = kPlatformWindows,
            .systemVersion = identity.systemVersion,
            .stackTrace = stackTrace,
            .logTail = std::move(tail),
            .metadata = std::move(metadata),
        });
        // The write has to complete before the queued step, or a flush started by it could miss
        // this record.
        co_await self->queue().enqueueAppIncident(incident);
        self->runQueuedStep();
    } catch (...) {
        // Best effort: a record that cannot be made is not queued.
    }
}

QCoro::Task<QueueWalkResult> DiagnosticsReporter::flush() {
    // The lambda owns a shared pointer, so the reporter stays alive for every caller that joins
    // this walk.
    return _flight.run([self = shared_from_this()] { return _flush(self); });
}

QCoro::Task<QueueWalkResult> DiagnosticsReporter::_flush(std::shared_ptr<DiagnosticsReporter> self) {
    try {
        auto client = self->_identity.client;
        // Without a client the result looks the same as that of a walk that reached the end:
        // stoppedBy is empty and the records stay queued.
        if (!client) {
            co_return QueueWalkResult{};
        }
        const QString token = self->_identity.deviceToken.value_or(QString()).trimmed();
        std::optional<DiagnosticKindSet> kinds;
        // Application incidents are the only kind with a public upload. The other kinds stay in
        // the queue for a reporter that has a token.
        if (token.isEmpty()) {
            kinds = DiagnosticKindSet{DiagnosticRecordKind::appIncident};
        }
        auto upload = [client, token](DiagnosticRecordKind kind, json::Json payload) {
            return routeUpload(client, token, kind, std::move(payload));
        };
        auto walking = self->queue().flush(upload, kinds, endsUploadWalk);
        co_return co_await walking;
    } catch (...) {
        // A failure outside the stop rule, such as one from the queue itself, is also returned as
        // stoppedBy, so callers have one place to look.
        co_return QueueWalkResult{std::current_exception()};
    }
}

ConnectionAttempt::ConnectionAttempt(std::shared_ptr<DiagnosticsReporter> reporter, QString attemptId,
                                     DiagnosticsReporter::ConnectionFacts facts, json::Json metadata,
                                     Instant startedAt)
    : _reporter(std::move(reporter)), _attemptId(std::move(attemptId)), _facts(std::move(facts)),
      _metadata(std::move(metadata)), _startedAt(startedAt) {
    // The sanitized copy in _metadata is the one used from here on; the raw entries are dropped so
    // they cannot reach a record.
    _facts.metadata.clear();
}

void ConnectionAttempt::markStage(const QString &stage, const std::optional<QString> &detail, const QString &status,
                                  const std::optional<QString> &errorCode) {
    // Tests _finished and not _finishing, because cancel and _fail add their closing stage after
    // the outcome has begun.
    if (_finished) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(_reporter->clock().now() - _startedAt);
    // A clock that was set back would give a negative time, which becomes 0.
    const std::int64_t elapsedMs = std::clamp<std::int64_t>(elapsed.count(), 0, kElapsedLimitMs);
    const QString name = DiagnosticSanitizer::key(stage);
    // A stage whose name is empty after sanitizing is dropped without an error, from both timeline
    // and log.
    if (name.isEmpty()) {
        return;
    }
    // Comes before the logging, so if the event cannot be built the stage is not logged either.
    // The detail goes into the timeline but not into the log entry.
    _timeline.emplace_back(DiagnosticTimelineEvent::Fields{
        .stage = name, .status = status, .elapsedMs = elapsedMs, .errorCode = errorCode, .detail = detail});
    DiagnosticMetadata logged = {{QStringLiteral("attemptId"), _attemptId},
                                 {QStringLiteral("stage"), name},
                                 {QStringLiteral("status"), status},
                                 {QStringLiteral("elapsedMs"), elapsedMs}};
    if (errorCode) {
        logged.emplace_back(QStringLiteral("errorCode"), *errorCode);
    }
    async::spawn(_reporter->log().info(QStringLiteral("connection_stage"), logged));
}

void ConnectionAttempt::_beginOutcome() {
    if (_finishing || _finished) {
        throw StateException(kFinishedMessage);
    }
    // Set before the outcome first suspends, so a second outcome call made during that wait
    // throws. Nothing resets it, even if the outcome fails later.
    _finishing = true;
}

DiagnosticMetadata ConnectionAttempt::_metadataWith(const DiagnosticMetadata &extra) const {
    // Entries are appended, not merged by key: a key present in both lists appears twice here, the
    // attempt's own first.
    DiagnosticMetadata merged = DiagnosticSanitizer::entriesOf(_metadata);
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

ConnectionDiagnosticResult ConnectionAttempt::_buildResult(Instant finishedAt, const DiagnosticMetadata &extra,
                                                           const QString &result,
                                                           const std::optional<QString> &failureStage,
                                                           const std::optional<QString> &errorCode) const {
    // Uses the caller's finish time instead of reading the clock again. A start at 1,000 ms and a
    // finish at 4,500 ms give 3,500; a finish before the start gives 0.
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(finishedAt - _startedAt);
    const auto &identity = _reporter->identity();
    return ConnectionDiagnosticResult({
        .attemptId = _attemptId,
        .nodeId = _facts.nodeId,
        .result = result,
        .startedAt = _startedAt,
        .finishedAt = finishedAt,
        .durationMs = std::clamp<std::int64_t>(duration.count(), 0, ConnectionDiagnosticResult::kDurationLimitMs),
        .failureStage = failureStage,
        .errorCode = errorCode,
        .appVersion = identity.appVersion,
        .appBuildNumber = identity.buildNumber,
        .systemVersion = identity.systemVersion,
        .protocol = _facts.protocol,
        .transport = _facts.transport,
        .security = _facts.security,
        .routeMode = _facts.routeMode,
        .trafficMode = _facts.trafficMode,
        .metadata = _metadataWith(extra),
    });
}

QCoro::Task<ConnectionDiagnosticResult> ConnectionAttempt::succeed() {
    // This function is not a coroutine itself, so a second outcome throws at the call and not when
    // the task is awaited.
    _beginOutcome();
    ConnectionDiagnosticResult result = _buildResult(_reporter->clock().now(), {}, QStringLiteral("success"));
    // Read before the call below, whose arguments may be evaluated in any order, so the result
    // could already have been moved from.
    const std::int64_t durationMs = result.durationMs();
    return _finish(shared_from_this(), std::move(result), QStringLiteral("connection_succeeded"),
                   {QStringLiteral("durationMs"), durationMs});
}

QCoro::Task<ConnectionDiagnosticResult> ConnectionAttempt::_finish(std::shared_ptr<ConnectionAttempt> self,
                                                                   ConnectionDiagnosticResult result, QString event,
                                                                   std::pair<QString, DiagnosticValue> detail) {
    // Set before the first co_await, so stages marked while the record is being written are
    // ignored.
    self->_finished = true;
    co_await self->_reporter->queue().enqueueConnectionResult(result);
    self->_reporter->runQueuedStep();
    async::spawn(self->_reporter->log().info(event, {{QStringLiteral("attemptId"), self->_attemptId},
                                                     {QStringLiteral("nodeId"), self->_facts.nodeId},
                                                     std::move(detail)}));
    co_return result;
}

QCoro::Task<ConnectionDiagnosticResult> ConnectionAttempt::cancel(QString reason) {
    _beginOutcome();
    const Instant finishedAt = _reporter->clock().now();
    // Has to precede _finish, which closes the timeline. The finish time is taken first so that
    // the result does not include this step.
    markStage(QStringLiteral("cancelled"), reason, QStringLiteral("cancelled"));
    ConnectionDiagnosticResult result =
        _buildResult(finishedAt, {{QStringLiteral("reason"), reason}}, QStringLiteral("cancelled"));
    return _finish(shared_from_this(), std::move(result), QStringLiteral("connection_cancelled"),
                   {QStringLiteral("reason"), reason});
}

QCoro::Task<DiagnosticIncident> ConnectionAttempt::fail(std::optional<QString> connectionLogPath,
                                                        DiagnosticError error, QString errorCode,
                                                        QString failureStage, DiagnosticMetadata metadata,
                                                        std::optional<QString> stackTrace) {
    _beginOutcome();
    return _fail(shared_from_this(), std::move(connectionLogPath), std::move(error), std::move(errorCode),
                 std::move(failureStage), std::move(metadata), std::move(stackTrace));
}

QCoro::Task<DiagnosticIncident> ConnectionAttempt::_fail(std::shared_ptr<ConnectionAttempt> self,
                                                         std::optional<QString> connectionLogPath,
                                                         DiagnosticError error, QString errorCode,
                                                         QString failureStage, DiagnosticMetadata metadata,
                                                         std::optional<QString> stackTrace) {
    DiagnosticsReporter &reporter = *self->_reporter;
    // Taken before the logs are read, so that reading does not lengthen the recorded duration. The
    // failed stage reads the clock itself later, so its elapsed time can exceed that duration.
    const Instant finishedAt = reporter.clock().now();
    const QString message = error.text();

    QStringList tail = co_await reporter.log().tail();
    auto readingConnectionLog =
        DiagnosticSanitizer::readFileTail(connectionLogPath.value_or(QString()), kConnectionLogTailBytes);
    // The connection log goes last, so trimming removes application log lines first. With 200
    // application and 250 connection lines, the last 300 of 450 are 50 and 250.
    tail += co_await readingConnectionLog;
    tail = lastLines(std::move(tail), kIncidentLogTailLimit);

    // Other stages can still arrive during the reads above, so this one is added after them. It
    // must come before the incident copies the timeline and before _finished is set.
    self->markStage(failureStage, message, QStringLiteral("failed"), errorCode);
    const ConnectionDiagnosticResult result =
        self->_buildResult(finishedAt, metadata, QStringLiteral("failure"), failureStage, errorCode);
    const QString incidentId = reporter.newId(QStringLiteral("incident-"));
    DiagnosticMetadata incidentMetadata = self->_metadataWith(metadata);
    // The incident has no duration field, so it carries the result's clamped value as metadata.
    incidentMetadata.emplace_back(QStringLiteral("durationMs"), result.durationMs());
    const DiagnosticIncident incident({
        .incidentId = incidentId,
        .attemptId = self->_attemptId,
        .nodeId = self->_facts.nodeId,
        .failureStage = failureStage,
        .errorCode = errorCode,
        .message = message,
        .occurredAt = finishedAt,
        .stackTrace = stackTrace,
        .timeline = self->_timeline,
        .logTail = std::move(tail),
        .metadata = std::move(incidentMetadata),
    });
    self->_finished = true;
    co_await reporter.queue().enqueueConnectionResult(result);
    co_await reporter.queue().enqueueIncident(incident);
    // Runs once after both records are queued, so a single step covers the result and the
    // incident.
    reporter.runQueuedStep();
    async::spawn(reporter.log().error(QStringLiteral("connection_failed"), error,
                                      {{QStringLiteral("attemptId"), self->_attemptId},
                                       {QStringLiteral("nodeId"), self->_facts.nodeId},
                                       {QStringLiteral("failureStage"), failureStage},
                                       {QStringLiteral("errorCode"), errorCode}},
                                      stackTrace));
    co_return incident;
}

} // namespace tarvo::diagnostics
