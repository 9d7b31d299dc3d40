/*
 * Turns application events into sanitised JSON lines, kept in a memory ring and in a rotating set
 * of files. write builds the line and stores it in the ring during the call itself, then queues an
 * append that appendNow carries out on the worker thread. Appends run one at a time, which the
 * size check and the rotation depend on. tail waits for the queued appends, then answers from the
 * ring, or from the files while the ring is empty. File failures are swallowed in append and tail
 * rather than passed to the caller.
 */
#include "services/diagnostics/app_diagnostic_log.hpp"

#include "services/diagnostics/diagnostic_io.hpp"
#include "base/json/json_writer.hpp"
#include "base/time/iso8601.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarvo::diagnostics {
namespace {

const QString kCurrentFile = QStringLiteral("app-current.log");

// Position 0 is the current file and higher positions are older, an order that rotate and
// readFiles both rely on.
QString filePath(const QString &folder, int position) {
    const QString name = position == 0 ? kCurrentFile : QStringLiteral("app-%1.log").arg(position);
    return QDir(folder).filePath(name);
}

// app-2.log is dropped, app-1.log becomes app-2.log and the current file app-1.log.
void rotate(const QString &folder) {
    // Works from the oldest file down, so that each name is free before the next newer file takes
    // it. The target is removed first because QFile::rename does not overwrite an existing file.
    for (int position = AppDiagnosticLog::kFileCount - 1; position >= 1; --position) {
        const QString target = filePath(folder, position);
        QFile::remove(target);
        const QString newer = filePath(folder, position - 1);
        if (QFile::exists(newer)) {
            QFile::rename(newer, target);
        }
    }
}

void appendNow(const QString &folder, QByteArray bytes) {
    if (!QDir().mkpath(folder)) {
        return;
    }
    // A line longer than a whole file is cut to fit one, and its last byte becomes the newline
    // that separates it from the next line.
    if (bytes.size() > AppDiagnosticLog::kMaxFileBytes) {
        bytes.truncate(AppDiagnosticLog::kMaxFileBytes);
        bytes.back() = '\n';
    }
    const QString current = filePath(folder, 0);
    const QFileInfo info(current);
    const qint64 size = info.exists() ? info.size() : 0;
    // A file may reach the limit exactly: after 1,048,000 bytes a line of 576 still fits, while
    // one of 577 rotates first.
    if (size + bytes.size() > AppDiagnosticLog::kMaxFileBytes) {
        rotate(folder);
        if (QFile::exists(current)) {
            return; // the files could not move: the line is lost rather than the limit
        }
    }
    // Unbuffered, so that nothing of a failed line is left to be written when the file closes.
    QFile file(current);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return;
    }
    const qint64 before = file.size();
    // A failed sync counts as a failed append too, so even a fully written line is then taken
    // back.
    if (file.write(bytes) != bytes.size() || !io::syncToDisk(file)) {
        // A full disk may have taken part of the line: drop that part, or the next line would
        // continue it.
        file.resize(before);
    }
}

// Takes its arguments by value: the coroutine may outlive the lambda that starts it, and
// references into that lambda would dangle.
QCoro::Task<void> append(QString folder, QByteArray bytes) {
    try {
        auto appending = io::onWorker([folder, bytes] { appendNow(folder, bytes); });
        co_await appending;
    } catch (...) {
        // The line stays in memory; the files lose it.
    }
}

QStringList readFiles(const QString &folder) {
    QStringList lines;
    for (int position = AppDiagnosticLog::kFileCount - 1; position >= 0; --position) {
        QFile file(filePath(folder, position));
        if (!file.exists()) {
            continue;
        }
        // A missing file is skipped, but one that exists and cannot be opened ends the whole read;
        // tail turns the exception into an empty list.
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("log file unreadable");
        }
        for (QString line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            if (line.endsWith(u'\r')) {
                line.chop(1);
            }
            if (!line.isEmpty()) {
                lines.append(line);
            }
        }
    }
    // Of 450 lines the last 300 start at index 150; below 300 lines the max keeps the start at 0.
    return lines.mid(std::max<qsizetype>(0, lines.size() - AppDiagnosticLog::kTailLineLimit));
}

} // namespace

AppDiagnosticLog::AppDiagnosticLog(QString folder, Clock &clock) : _folder(std::move(folder)), _clock(clock) {}

QByteArray AppDiagnosticLog::_line(const QString &level, const QString &event,
                                   const std::optional<DiagnosticError> &error, const DiagnosticMetadata &metadata,
                                   const std::optional<QString> &stackTrace) const {
    json::Json line = json::Json::object();
    line["timestamp"] = formatIso8601Utc(_clock.now());
    line["level"] = DiagnosticSanitizer::key(level).toStdString();
    line["event"] = DiagnosticSanitizer::key(event).toStdString();
    if (error) {
        if (const QString text = DiagnosticSanitizer::text(error->text()); !text.isEmpty()) {
            line["error"] = text.toStdString();
        }
    }
    if (stackTrace) {
        if (const QString text = DiagnosticSanitizer::text(*stackTrace); !text.isEmpty()) {
            line["stackTrace"] = text.toStdString();
        }
    }
    if (json::Json cleaned = DiagnosticSanitizer::metadata(metadata); !cleaned.empty()) {
        line["metadata"] = std::move(cleaned);
    }
    return QByteArray::fromStdString(json::writeCompact(line));
}

QCoro::Task<void> AppDiagnosticLog::write(const QString &level, const QString &event,
                                          const std::optional<DiagnosticError> &error,
                                          const DiagnosticMetadata &metadata,
                                          const std::optional<QString> &stackTrace) {
    QByteArray bytes;
    try {
        bytes = _line(level, event, error, metadata, stackTrace);
        _recent.push_back(QString::fromUtf8(bytes).trimmed());
        // The 501st line pushes out the oldest one.
        while (_recent.size() > static_cast<std::size_t>(kRecentLineLimit)) {
            _recent.pop_front();
        }
        bytes.append('\n');
    } catch (...) {
        // No append is queued for a line that could not be built; the caller still gets a task,
        // one that waits for the earlier appends.
        return flush();
    }
    return _appends.enqueue([folder = _folder, bytes] { return append(folder, bytes); });
}

// Takes the metadata before the error, unlike warn and error, and puts both back into the order
// that write expects.
QCoro::Task<void> AppDiagnosticLog::info(const QString &event, const DiagnosticMetadata &metadata,
                                         const std::optional<DiagnosticError> &error,
                                         const std::optional<QString> &stackTrace) {
    return write(QStringLiteral("info"), event, error, metadata, stackTrace);
}

QCoro::Task<void> AppDiagnosticLog::warn(const QString &event, const std::optional<DiagnosticError> &error,
                                         const DiagnosticMetadata &metadata,
                                         const std::optional<QString> &stackTrace) {
    return write(QStringLiteral("warn"), event, error, metadata, stackTrace);
}

QCoro::Task<void> AppDiagnosticLog::error(const QString &event, const std::optional<DiagnosticError> &error,
                                          const DiagnosticMetadata &metadata,
                                          const std::optional<QString> &stackTrace) {
    return write(QStringLiteral("error"), event, error, metadata, stackTrace);
}

QCoro::Task<void> AppDiagnosticLog::flush() const { return _appends.drained(); }

QCoro::Task<QStringList> AppDiagnosticLog::tail() {
    co_await flush();
    // One line written in this run is enough to answer from memory alone; lines of earlier runs
    // are then no longer returned.
    if (!_recent.empty()) {
        const std::size_t limit = kTailLineLimit;
        // The ring holds more than a tail returns: with 500 lines the first 200 are skipped.
        const std::size_t skip = _recent.size() > limit ? _recent.size() - limit : 0;
        QStringList lines;
        lines.reserve(static_cast<qsizetype>(_recent.size() - skip));
        for (auto it = _recent.begin() + static_cast<std::ptrdiff_t>(skip); it != _recent.end(); ++it) {
            lines.append(*it);
        }
        co_return lines;
    }
    try {
        auto reading = io::onWorker([folder = _folder] { return readFiles(folder); });
        co_return co_await reading;
    } catch (...) {
        co_return QStringList();
    }
}

} // namespace tarvo::diagnostics
