/*
 * Sends failures to a log and, as incidents, to an upload queue, then empties that queue with
 * retries. A failed control request enters through the client hook, is logged, and is recorded
 * through a reporter, whose queued hook calls for a flush. Once uploads are started, a walk over
 * the queue ends by arming the next retry or by resetting the delay. The active reporter is
 * preferred to the background one for recording and uploading alike. Instances must be owned by a
 * shared_ptr, because hooks and tasks take weak or shared references to the object itself.
 */
#include "services/diagnostics/diagnostics_runtime.hpp"

#include "base/async/spawn.hpp"
#include "services/control/official_control_server.hpp"
#include "services/diagnostics/control_diagnostic_uploads.hpp"
#include "base/errors/app_exception.hpp"
#include "platforms/folders/app_folders.hpp"

#include <QDir>
#include <QSysInfo>

#include <algorithm>

namespace tarvo::platforms {
namespace {

using diagnostics::DiagnosticKindSet;
using diagnostics::DiagnosticRecordKind;
using diagnostics::DiagnosticsReporter;

constexpr std::size_t kRunTagBytes = 12;

QString operatingSystemVersion() {
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + u')';
}

// An already completed task, for functions that return a task without being coroutines themselves.
QCoro::Task<void> finished() { co_return; }

} // namespace

QCoro::Task<std::shared_ptr<DiagnosticsRuntime>> DiagnosticsRuntime::initialize(Clock &clock, RandomSource &random) {
    const auto folder = diagnosticsFolder();
    // mkpath also succeeds when the folder already exists. Since this is a coroutine, the
    // exception is stored in the task and reaches the caller when it awaits.
    if (!folder || !QDir().mkpath(*folder)) {
        throw StateException(QStringLiteral("diagnostics folder unavailable"));
    }
    co_return fromDirectory(*folder, operatingSystemVersion(), clock, random);
}

std::shared_ptr<DiagnosticsRuntime> DiagnosticsRuntime::fromDirectory(QString folder, QString systemVersion,
                                                                      Clock &clock, RandomSource &random) {
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<DiagnosticsRuntime>(
        new DiagnosticsRuntime(std::move(folder), std::move(systemVersion), clock, random));
}

// The clock is kept by reference and must outlive the runtime; `random` is used only here, for the
// run tag.
DiagnosticsRuntime::DiagnosticsRuntime(QString folder, QString systemVersion, Clock &clock, RandomSource &random)
    : _log(std::make_shared<diagnostics::AppDiagnosticLog>(folder, clock)),
      _queue(std::make_shared<diagnostics::DiagnosticUploadQueue>(QDir(folder).filePath(QStringLiteral("queue")),
                                                                  clock)),
      _systemVersion(std::move(systemVersion)), _clock(clock),
      _runTag(QString::fromStdString(random.hexToken(kRunTagBytes))) {}

std::shared_ptr<DiagnosticsReporter>
DiagnosticsRuntime::_makeReporter(std::shared_ptr<diagnostics::DiagnosticUploadClient> client,
                                  std::optional<QString> deviceToken, bool withQueuedHook, QString version,
                                  std::int64_t buildNumber) {
    std::function<void()> hook;
    if (withQueuedHook) {
        // The runtime owns its reporters, so a strong reference in the hook would form a cycle
        // that keeps both alive. Without `withQueuedHook` the function stays empty.
        hook = [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->_onRecordQueued();
            }
        };
    }
    return DiagnosticsReporter::create(
        {
            .client = std::move(client),
            .deviceToken = std::move(deviceToken),
            .queuedHook = std::move(hook),
            .appVersion = std::move(version),
            .buildNumber = buildNumber,
            .systemVersion = _systemVersion,
        },
        {.log = _log, .queue = _queue, .clock = &_clock});
}

std::shared_ptr<control::ControlApiClient> DiagnosticsRuntime::createControlApiClient() {
    // The client may outlive the runtime. Once the runtime is gone, a failure gets a completed
    // task and a network notice does nothing.
    const std::weak_ptr<DiagnosticsRuntime> weak = weak_from_this();
    control::ControlApiHooks hooks{
        .onRequestFailure = [weak](control::ControlRequestFailure failure) -> QCoro::Task<void> {
            if (const auto self = weak.lock()) {
                return self->recordControlRequestFailure(std::move(failure));
            }
            return finished();
        },
        .onNetworkAvailable =
            [weak] {
                if (const auto self = weak.lock()) {
                    self->notifyNetworkAvailable();
                }
            },
    };
    return control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()),
                                             control::ControlApiClient::Services::standard(), std::move(hooks));
}

void DiagnosticsRuntime::startUploads(std::int64_t buildNumber, QString version,
                                      std::shared_ptr<control::ControlApiClient> client) {
    startUploads(buildNumber, std::move(version),
                 std::make_shared<diagnostics::ControlDiagnosticUploads>(std::move(client)));
}

std::shared_ptr<DiagnosticsReporter>
DiagnosticsRuntime::createReporter(std::int64_t buildNumber, QString version,
                                   std::shared_ptr<control::ControlApiClient> client, QString deviceToken) {
    return createReporter(buildNumber, std::move(version),
                          std::make_shared<diagnostics::ControlDiagnosticUploads>(std::move(client)),
                          std::move(deviceToken));
}

void DiagnosticsRuntime::startUploads(std::int64_t buildNumber, QString version,
                                      std::shared_ptr<diagnostics::DiagnosticUploadClient> client) {
    // Lifts an earlier dispose(). Both flags and the background reporter must be set before the
    // flush: it returns at once while disposed, finds nothing to upload with when there is no
    // reporter, and arms no retry until `_started` is true.
    _disposed = false;
    _started = true;
    _background = _makeReporter(std::move(client), std::nullopt, true, std::move(version), buildNumber);
    async::spawn(flush());
}

std::shared_ptr<DiagnosticsReporter>
DiagnosticsRuntime::createReporter(std::int64_t buildNumber, QString version,
                                   std::shared_ptr<diagnostics::DiagnosticUploadClient> client, QString deviceToken) {
    // A walk already under way holds its own reference to the reporter it began with, so the new
    // one serves from the next walk on.
    _active = _makeReporter(std::move(client), std::move(deviceToken), true, std::move(version), buildNumber);
    return _active;
}

void DiagnosticsRuntime::clearActiveReporter() { _active.reset(); }

std::shared_ptr<DiagnosticsReporter> DiagnosticsRuntime::_bestReporter() const {
    // Null when no session is active and uploads were not started; callers must check.
    return _active ? _active : _background;
}

bool DiagnosticsRuntime::hasPendingRetry() const { return _retryTimer && _retryTimer->isActive(); }

QCoro::Task<void> DiagnosticsRuntime::flush() {
    if (_disposed) {
        return finished();
    }
    // Passing `self` on keeps the runtime alive for the whole walk, even if its last owner lets go
    // meanwhile.
    return _flight.run([self = shared_from_this()] {
        // This walk takes the place of a waiting retry. With the timer gone, hasPendingRetry() is
        // false during the walk, and _scheduleRetry arms a new timer afterwards if one is needed.
        self->_retryTimer.reset();
        return _flushNow(self);
    });
}

// Static with `self` by value, so that the coroutine frame itself holds the runtime across each
// suspension.
QCoro::Task<void> DiagnosticsRuntime::_flushNow(std::shared_ptr<DiagnosticsRuntime> self) {
    const auto reporter = self->_bestReporter();
    if (!reporter) {
        co_return;
    }
    // Cleared before the walk starts, so that a record queued while it runs sets the flag again
    // and _scheduleRetry sees it. Clearing it later could lose that record's retry.
    self->_queuedDuringFlush = false;
    bool pending = true;
    try {
        const auto walk = co_await reporter->flush();
        // Read by notifyNetworkAvailable. If the flush throws, the value of the previous walk
        // stays.
        self->_lastWalkEndedByTransport = diagnostics::isTransportFailure(walk.stoppedBy);
        std::optional<DiagnosticKindSet> kinds;
        // Without a signed-in session only incidents count as pending, so records of other kinds
        // do not keep the retry timer going. With a session no kind filter is passed.
        if (!self->_active) {
            kinds = DiagnosticKindSet{DiagnosticRecordKind::appIncident};
        }
        auto counting = self->_queue->pendingCount(kinds);
        pending = co_await counting > 0;
    } catch (...) {
        // Counted as pending: the retry comes back to it.
    }
    // Outside the try block, so a failed walk is followed by a retry as well.
    self->_scheduleRetry(pending);
}

void DiagnosticsRuntime::_scheduleRetry(bool pending) {
    if (!_started || _disposed) {
        return;
    }
    // A record queued during the walk forces a retry even when the count found nothing. Otherwise
    // the queue is done: no timer is armed and the delay falls back to its first value.
    if (!pending && !_queuedDuringFlush) {
        _currentDelay = kFirstRetryDelay;
        return;
    }
    // Waits for the current delay and stores the doubled one for next time: 5, 10, 20, 40, 80,
    // 160, then 300 s, since 320 is cut to the limit, and 300 s from there on.
    const Duration delay = currentRetryDelay();
    _currentDelay = std::min(delay * 2, kLargestRetryDelay);
    _retryTimer = _clock.singleShot(delay, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            // Only the local `self` is used from here on, because dropping the timer may drop this
            // closure and its captures too.
            self->_retryTimer.reset();
            async::spawn(self->flush());
        }
    });
}

void DiagnosticsRuntime::_onRecordQueued() {
    // If a walk is running, the flush below merely joins it, and this flag is what makes that walk
    // schedule another. If a retry is already waiting, the record goes with it, so new records do
    // not cut the backoff short.
    _queuedDuringFlush = true;
    if (!hasPendingRetry() && !_disposed) {
        async::spawn(flush());
    }
}

void DiagnosticsRuntime::notifyNetworkAvailable() {
    // Only a walk that could not reach the server is worth restarting early; a record that the
    // server rejects waits for its retry.
    if (_disposed || !_started || !_lastWalkEndedByTransport) {
        return;
    }
    const Duration now = _clock.monotonic();
    // Measured on the monotonic clock, so changes to the system time have no effect. After a
    // notice at 10 s, one at 14 s is dropped and one at 15 s passes; dropped notices do not move
    // the mark.
    if (_lastNetworkNotice && now - *_lastNetworkNotice < kNetworkNoticeInterval) {
        return;
    }
    _lastNetworkNotice = now;
    // Should this walk fail too, the backoff begins again at 5 s instead of the long delay reached
    // while offline.
    _currentDelay = kFirstRetryDelay;
    async::spawn(flush());
}

QCoro::Task<void> DiagnosticsRuntime::recordAppIncident(std::int64_t buildNumber, QString version,
                                                        diagnostics::DiagnosticError error, QString code,
                                                        diagnostics::DiagnosticMetadata metadata,
                                                        std::optional<QString> stackTrace, QString severity) {
    try {
        auto reporter = _bestReporter();
        if (!reporter) {
            // With no reporter yet, a temporary one without client or hook still records into the
            // shared log and queue. Only here are the caller's version and build number used; an
            // existing reporter has its own.
            reporter = _makeReporter(nullptr, std::nullopt, false, std::move(version), buildNumber);
        }
        // The time is in hexadecimal microseconds, so 255 gives "ff". The run tag separates runs
        // whose clocks show the same time, and the counter separates incidents within one
        // microsecond.
        const QString incidentId = QStringLiteral("app-incident-") +
                                   QString::number(_clock.now().microseconds(), 16) + u'-' + _runTag + u'-' +
                                   QString::number(_incidentCounter++);
        return reporter->recordAppIncident(std::move(error), std::move(code), std::move(metadata),
                                           std::move(severity), std::move(stackTrace), incidentId);
    } catch (...) {
        return finished();
    }
}

QCoro::Task<void> DiagnosticsRuntime::recordControlRequestFailure(control::ControlRequestFailure failure) {
    return _recordControlRequestFailure(shared_from_this(), std::move(failure));
}

bool DiagnosticsRuntime::_supportFailureSeenRecently(const QString &key) {
    const Duration now = _clock.monotonic();
    const auto found = std::find_if(_supportFailures.begin(), _supportFailures.end(),
                                    [&key](const auto &entry) { return entry.first == key; });
    if (found != _supportFailures.end()) {
        // A repeat does not renew the time stamp. With a first failure at 0 s, one at 30 s is
        // suppressed and one at 60 s is reported and restarts the window, so a steady stream still
        // shows up once a minute.
        if (now - found->second < kSupportFailureWindow) {
            return true;
        }
        found->second = now;
        return false;
    }
    // At 32 keys the one inserted first makes room, even if its time was renewed since, as renewal
    // keeps its place. A forgotten key counts as new when it returns.
    if (_supportFailures.size() >= kSupportFailureKeyLimit) {
        _supportFailures.erase(_supportFailures.begin());
    }
    _supportFailures.emplace_back(key, now);
    return false;
}

QCoro::Task<void> DiagnosticsRuntime::_recordControlRequestFailure(std::shared_ptr<DiagnosticsRuntime> self,
                                                                   control::ControlRequestFailure failure) {
    try {
        // Anything outside this prefix is treated as a login failure. `code` below refers into
        // `failure`, which lives in the coroutine frame and must not be moved from.
        const bool support = failure.endpoint.startsWith(QLatin1String("/api/v1/support/"));
        const QString &code = failure.exception.code();
        diagnostics::DiagnosticMetadata metadata = {
            {QStringLiteral("operation"), support ? QStringLiteral("support") : QStringLiteral("login")},
            {QStringLiteral("method"), failure.method},
            {QStringLiteral("endpoint"), failure.endpoint},
            {QStringLiteral("reason"), code},
            {QStringLiteral("failureStage"), failure.failureStage},
            {QStringLiteral("targetHost"), failure.targetHost},
            {QStringLiteral("transportErrorType"), failure.transportErrorType},
            {QStringLiteral("systemErrorCode"), failure.systemErrorCode},
            {QStringLiteral("httpStatus"), failure.exception.httpStatus()},
            {QStringLiteral("durationMs"), failure.durationMs},
        };
        const QString username = failure.reportedUsername.value_or(QString());
        // A missing and an empty name are treated alike: the entry is left out.
        if (!username.isEmpty()) {
            metadata.emplace_back(QStringLiteral("reportedUsername"), username);
        }
        metadata.emplace_back(QStringLiteral("reportedUsernameVerified"), false);
        const QString message = (support ? QStringLiteral("客服") : QStringLiteral("登录")) +
                                QStringLiteral("请求失败（") + code + QStringLiteral("）");

        const std::optional<diagnostics::DiagnosticError> loggedError = diagnostics::DiagnosticError(message);
        // Logged before the duplicate check, so suppressed support failures still leave a line in
        // the local log.
        auto logging = self->log().warn(QStringLiteral("control_request_failed"), loggedError, metadata);
        co_await logging;

        // Login failures skip this check and never enter the table. The code and user name are
        // part of the key, so a different reason or user on the same endpoint is reported
        // separately.
        if (support && self->_supportFailureSeenRecently(failure.method + u'\n' + failure.endpoint + u'\n' + code +
                                                         u'\n' + username)) {
            co_return;
        }
        const auto reporter = self->_bestReporter();
        // The placeholders 0 and "unknown" apply only when recordAppIncident has to make its
        // temporary reporter.
        auto recording = self->recordAppIncident(
            reporter ? reporter->identity().buildNumber : 0,
            reporter ? reporter->identity().appVersion : QStringLiteral("unknown"),
            diagnostics::DiagnosticError(message),
            support ? QStringLiteral("support_connection_failed") : QStringLiteral("login_failed"),
            std::move(metadata));
        co_await recording;
    } catch (...) {
        // Best effort: the failing request goes on to its caller either way.
    }
}

void DiagnosticsRuntime::dispose() {
    // A running walk is not cancelled, but _scheduleRetry sees the flag and arms nothing after it.
    // Incidents can still be recorded.
    _disposed = true;
    _retryTimer.reset();
}

} // namespace tarvo::platforms
