#pragma once

#include "base/async/serial_chain.hpp"
#include "services/diagnostics/diagnostic_models.hpp"
#include "base/json/json_readers.hpp"
#include "base/time/clock.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace tarvo::diagnostics {

enum class DiagnosticRecordKind { incident, appIncident, connectionResult };

// "incident", "app_incident", "connection_result".
[[nodiscard]] QString recordKindName(DiagnosticRecordKind kind);

using DiagnosticKindSet = std::set<DiagnosticRecordKind>;

// How an upload walk ended: the error for which the stop rule ended it, or none when it reached
// the end of the queue.
struct QueueWalkResult {
    std::exception_ptr stoppedBy;
};

// Diagnostic records waiting for upload, one JSON file per record in the "queue" folder. Each
// record is shrunk in stages until its file stays below 512 KiB; the queue keeps at most 20
// files and 10 MiB, evicting connection results before incidents and never the file just
// written. Records are written atomically on a chain of their own, so queueing never waits for an
// upload walk in progress; walks run one at a time on another chain. File work runs on the
// diagnostics worker thread.
class DiagnosticUploadQueue {
public:
    static constexpr int kMaxFiles = 20;
    static constexpr qint64 kMaxTotalBytes = 10'485'760;
    static constexpr qint64 kFileSizeLimit = 524'287; // exclusive

    using Upload = std::function<QCoro::Task<void>(DiagnosticRecordKind kind, json::Json payload)>;
    using StopRule = std::function<bool(std::exception_ptr error)>;

    DiagnosticUploadQueue(QString folder, Clock &clock);
    DiagnosticUploadQueue(const DiagnosticUploadQueue &) = delete;
    DiagnosticUploadQueue &operator=(const DiagnosticUploadQueue &) = delete;

    // Queue one record; completes when it has been written or given up. Never fails.
    QCoro::Task<void> enqueueIncident(const DiagnosticIncident &incident);
    QCoro::Task<void> enqueueAppIncident(const AppIncident &incident);
    QCoro::Task<void> enqueueConnectionResult(const ConnectionDiagnosticResult &result);
    QCoro::Task<void> enqueue(DiagnosticRecordKind kind, json::Json payload);

    // Walks the queue once, incidents first, oldest first, handing each record of `kinds` (all
    // when none) to `upload` and deleting its file once the upload succeeded. A failure asks
    // `stop` whether the walk ends; otherwise that file stays and the walk goes on.
    QCoro::Task<QueueWalkResult> flush(Upload upload, std::optional<DiagnosticKindSet> kinds, StopRule stop);

    // The number of queued files whose kind by name is in `kinds` (all when none). A listing
    // failure passes to the caller.
    QCoro::Task<int> pendingCount(std::optional<DiagnosticKindSet> kinds = std::nullopt);

private:
    // The write or walk under way when the queue goes runs on to its end, so neither touches the
    // queue once it has begun: each gets its folder, clock and file counter as its own.
    static QCoro::Task<void> _enqueueNow(QString folder, Instant createdAt, std::shared_ptr<int> fileCounter,
                                         DiagnosticRecordKind kind, json::Json payload);
    static QCoro::Task<QueueWalkResult> _flushNow(QString folder, Clock &clock, Upload upload,
                                                  std::optional<DiagnosticKindSet> kinds, StopRule stop);

    QString _folder;
    Clock &_clock;
    async::SerialChain _writes;
    async::SerialChain _walks;
    std::shared_ptr<int> _fileCounter = std::make_shared<int>(0);
};

} // namespace tarvo::diagnostics
