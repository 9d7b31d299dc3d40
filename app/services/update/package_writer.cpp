#include "services/update/package_writer.hpp"

#include "base/async/worker_pool.hpp"
#include "base/errors/file_system_exception.hpp"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <memory>
#include <utility>

namespace tarvo::update {
namespace {

// Batches of one block of the HTTP client's: the threads get each while it is still in the
// processor's cache, and the block is free for the client to fill again soon.
constexpr qint64 kBatchBytes = 256 * 1024;
// The most that waits beside the batch in flight.
constexpr qint64 kMostQueuedBytes = 2 << 20;

// Two threads: a batch is written and hashed at once; the next one starts when both are done.
QThreadPool &writerPool() {
    static async::WorkerPool pool(2);
    return pool.pool();
}

} // namespace

PackageWriter::PackageWriter(QFile &file) : _file(file) {}

PackageWriter::~PackageWriter() {
    _writing.waitForFinished();
    _hashing.waitForFinished();
}

QCoro::Task<void> PackageWriter::add(QByteArray chunk) {
    _queuedBytes += chunk.size();
    _queued.push_back(std::move(chunk));
    if (_queuedBytes < kBatchBytes || (busy() && _queuedBytes < kMostQueuedBytes)) {
        co_return;
    }
    auto settling = settle();
    co_await settling;
    throwIfFailed();
    submit();
}

QCoro::Task<std::optional<std::string>> PackageWriter::finish() {
    auto earlier = settle();
    co_await earlier;
    throwIfFailed();
    submit();
    auto last = settle();
    co_await last;
    throwIfFailed();
    co_return _digest.finish();
}

QCoro::Task<void> PackageWriter::abandon() {
    _queued.clear();
    _queuedBytes = 0;
    auto settling = settle();
    co_await settling;
}

bool PackageWriter::busy() const { return !_writing.isFinished() || !_hashing.isFinished(); }

QCoro::Task<void> PackageWriter::settle() {
    co_await _writing;
    co_await _hashing;
}

void PackageWriter::submit() {
    const auto batch = std::make_shared<const std::vector<QByteArray>>(std::exchange(_queued, {}));
    _queuedBytes = 0;
    _writing = QtConcurrent::run(&writerPool(), [this, batch] {
        try {
            for (const QByteArray &chunk : *batch) {
                if (_file.write(chunk) != chunk.size()) {
                    throw FileSystemException(QStringLiteral("write"), _file.fileName(), _file.errorString());
                }
            }
        } catch (...) {
            _failure = std::current_exception();
        }
    });
    _hashing = QtConcurrent::run(&writerPool(), [this, batch] {
        for (const QByteArray &chunk : *batch) {
            _digest.update(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        }
    });
}

void PackageWriter::throwIfFailed() const {
    if (_failure) {
        std::rethrow_exception(_failure);
    }
}

} // namespace tarvo::update
