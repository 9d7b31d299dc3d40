#include "services/update/package_writer.hpp"

#include "base/errors/file_system_exception.hpp"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <utility>

namespace tarvo::update {
namespace {

// Batches of about this size: few enough hand-overs, and the disk starts early.
constexpr qint64 kBatchBytes = 1 << 20;
// The most that waits for the disk beside the batch being written.
constexpr qint64 kMostQueuedBytes = 8 << 20;

// One thread: a download's batches run in order, whichever thread ran the one before.
QThreadPool &writerPool() {
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    (void)configured;
    return pool;
}

} // namespace

PackageWriter::PackageWriter(QFile &file) : _file(file) {}

PackageWriter::~PackageWriter() { _inFlight.waitForFinished(); }

QCoro::Task<void> PackageWriter::add(QByteArray chunk) {
    _queuedBytes += chunk.size();
    _queued.push_back(std::move(chunk));
    if (_queuedBytes < kBatchBytes || (!_inFlight.isFinished() && _queuedBytes < kMostQueuedBytes)) {
        co_return;
    }
    co_await _inFlight;
    throwIfFailed();
    submit();
}

QCoro::Task<std::optional<std::string>> PackageWriter::finish() {
    co_await _inFlight;
    throwIfFailed();
    submit();
    co_await _inFlight;
    throwIfFailed();
    co_return _digest.finish();
}

QCoro::Task<void> PackageWriter::abandon() {
    _queued.clear();
    _queuedBytes = 0;
    co_await _inFlight;
}

void PackageWriter::submit() {
    _inFlight = QtConcurrent::run(&writerPool(), [this, batch = std::exchange(_queued, {})] {
        try {
            for (const QByteArray &chunk : batch) {
                if (_file.write(chunk) != chunk.size()) {
                    throw FileSystemException(QStringLiteral("write"), _file.fileName(), _file.errorString());
                }
                _digest.update(chunk.constData(), static_cast<std::size_t>(chunk.size()));
            }
        } catch (...) {
            _failure = std::current_exception();
        }
    });
    _queuedBytes = 0;
}

void PackageWriter::throwIfFailed() const {
    if (_failure) {
        std::rethrow_exception(_failure);
    }
}

} // namespace tarvo::update
