#pragma once

#include "base/async/single_flight.hpp"
#include "services/control/control_api_client.hpp"
#include "services/control/control_request_failure.hpp"
#include "services/diagnostics/app_diagnostic_log.hpp"
#include "services/diagnostics/diagnostic_upload_client.hpp"
#include "services/diagnostics/diagnostic_upload_queue.hpp"
#include "services/diagnostics/diagnostics_reporter.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::platforms {

// The one diagnostics service of the application logic: it owns the application log, the upload
// queue, the background reporter (uploads without a device token) and the active reporter of the
// signed-in session, and uploads the queue with retries from 5 s doubling to 300 s. Nothing here
// reports a failure to its caller; all of it is best effort.
class DiagnosticsRuntime : public std::enable_shared_from_this<DiagnosticsRuntime> {
public:
    static constexpr Duration kFirstRetryDelay = std::chrono::seconds(5);
    static constexpr Duration kLargestRetryDelay = std::chrono::seconds(300);
    static constexpr Duration kNetworkNoticeInterval = std::chrono::seconds(5);
    static constexpr Duration kSupportFailureWindow = std::chrono::seconds(60);
    static constexpr std::size_t kSupportFailureKeyLimit = 32;

    // Creates "diagnostics" in the application-support folder and the runtime for it. Throws
    // StateException when the folder cannot be found or created.
    static QCoro::Task<std::shared_ptr<DiagnosticsRuntime>> initialize(Clock &clock, RandomSource &random);
    // The runtime for `folder`, without touching the disk.
    static std::shared_ptr<DiagnosticsRuntime> fromDirectory(QString folder, QString systemVersion, Clock &clock,
                                                             RandomSource &random);

    [[nodiscard]] diagnostics::AppDiagnosticLog &log() const noexcept { return *_log; }
    [[nodiscard]] const QString &platform() const noexcept { return diagnostics::kPlatformWindows; }
    [[nodiscard]] const QString &systemVersion() const noexcept { return _systemVersion; }
    [[nodiscard]] const QString &runTag() const noexcept { return _runTag; }

    // The application's control client on the built-in base URL, whose hooks report failed
    // requests here and tell this runtime when the network works again.
    [[nodiscard]] std::shared_ptr<control::ControlApiClient> createControlApiClient();

    // Starts background uploads through `client`, which has no hooks of its own.
    void startUploads(std::int64_t buildNumber, QString version, std::shared_ptr<control::ControlApiClient> client);
    void startUploads(std::int64_t buildNumber, QString version,
                      std::shared_ptr<diagnostics::DiagnosticUploadClient> client);
    // The reporter of a signed-in session; it replaces any earlier one. Starts no upload.
    std::shared_ptr<diagnostics::DiagnosticsReporter> createReporter(std::int64_t buildNumber, QString version,
                                                                     std::shared_ptr<control::ControlApiClient> client,
                                                                     QString deviceToken);
    std::shared_ptr<diagnostics::DiagnosticsReporter>
    createReporter(std::int64_t buildNumber, QString version,
                   std::shared_ptr<diagnostics::DiagnosticUploadClient> client, QString deviceToken);
    void clearActiveReporter();

    // Uploads the queue now (joined while one runs) and schedules the next retry. Never fails.
    QCoro::Task<void> flush();
    // A control request succeeded elsewhere: the network is back.
    void notifyNetworkAvailable();
    // A sign-in, account, device or support request failed: a log line and an incident (support
    // failures at most once per minute and kind). Waits for the disk only, never for an upload.
    QCoro::Task<void> recordControlRequestFailure(control::ControlRequestFailure failure);
    // Records an application incident through the best reporter at hand. Never fails.
    QCoro::Task<void> recordAppIncident(std::int64_t buildNumber, QString version, diagnostics::DiagnosticError error,
                                        QString code, diagnostics::DiagnosticMetadata metadata,
                                        std::optional<QString> stackTrace = std::nullopt,
                                        QString severity = QStringLiteral("error"));
    void dispose();

    // The delay the next retry will wait (5 s until uploads fail).
    [[nodiscard]] Duration currentRetryDelay() const noexcept { return _currentDelay.value_or(kFirstRetryDelay); }
    [[nodiscard]] bool hasPendingRetry() const;

private:
    DiagnosticsRuntime(QString folder, QString systemVersion, Clock &clock, RandomSource &random);

    [[nodiscard]] std::shared_ptr<diagnostics::DiagnosticsReporter> _bestReporter() const;
    [[nodiscard]] std::shared_ptr<diagnostics::DiagnosticsReporter>
    _makeReporter(std::shared_ptr<diagnostics::DiagnosticUploadClient> client, std::optional<QString> deviceToken,
                  bool withQueuedHook, QString version, std::int64_t buildNumber);
    void _onRecordQueued();
    void _scheduleRetry(bool pending);
    static QCoro::Task<void> _flushNow(std::shared_ptr<DiagnosticsRuntime> self);
    static QCoro::Task<void> _recordControlRequestFailure(std::shared_ptr<DiagnosticsRuntime> self,
                                                          control::ControlRequestFailure failure);
    // Whether a support failure with this key was recorded within the last minute; remembers it
    // otherwise.
    bool _supportFailureSeenRecently(const QString &key);

    std::shared_ptr<diagnostics::AppDiagnosticLog> _log;
    std::shared_ptr<diagnostics::DiagnosticUploadQueue> _queue;
    QString _systemVersion;
    Clock &_clock;
    QString _runTag;

    std::shared_ptr<diagnostics::DiagnosticsReporter> _active;
    std::shared_ptr<diagnostics::DiagnosticsReporter> _background;
    std::unique_ptr<Timer> _retryTimer;
    async::SingleFlight<void> _flight;
    std::optional<Duration> _currentDelay;
    std::optional<Duration> _lastNetworkNotice;
    std::vector<std::pair<QString, Duration>> _supportFailures; // insertion order
    bool _lastWalkEndedByTransport = false;
    bool _started = false;
    bool _queuedDuringFlush = false;
    bool _disposed = false;
    int _incidentCounter = 0;
};

} // namespace tarvo::platforms
