/*
 * Writes connection events as stamped single lines to a size-limited file and prunes old logs in
 * its folder. A session start creates the folder, runs the cleanup and then appends its first
 * line; later events go straight to append. Cleanup deletes by age first and then by total size,
 * oldest first, sparing the protected paths. No file stays open between calls, so each append
 * measures the file again. File system failures found through error codes are thrown as
 * FileSystemException.
 */
#include "logging/bounded_connection_log.hpp"

#include "errors/file_system_exception.hpp"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace tarvo::logging {
namespace {

namespace fs = std::filesystem;

fs::path toPath(const QString &path) { return fs::path(path.toStdU16String()); }
QString fromPath(const fs::path &path) { return QString::fromStdU16String(path.u16string()); }

[[noreturn]] void fail(const char *operation, const fs::path &path, const std::error_code &error) {
    throw FileSystemException(QString::fromLatin1(operation), fromPath(path), QString::fromStdString(error.message()));
}

// The file key: the absolute path in lower case, so two spellings of one path are one file.
QString keyOf(const fs::path &path) {
    // If the absolute path cannot be found, the path as given is used. Normalising is purely
    // textual: "." and ".." are folded, links are not resolved.
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return fromPath((error ? path : absolute).lexically_normal()).toLower();
}

Instant modifiedAt(const fs::path &path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) {
        fail("reading the modification time", path, error);
    }
    // The file clock's epoch need not be the Unix one, so the time is converted before it is
    // compared with Instants.
    const auto system = std::chrono::file_clock::to_sys(time);
    return Instant::fromMicroseconds(
        std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch()).count());
}

std::int64_t sizeOf(const fs::path &path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) {
        fail("reading the size", path, error);
    }
    return static_cast<std::int64_t>(size);
}

void removeFile(const fs::path &path) {
    std::error_code error;
    // A file that is already gone sets no error, so deleting it twice is no failure.
    fs::remove(path, error);
    if (error) {
        fail("deleting", path, error);
    }
}

void createFolder(const fs::path &folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        fail("creating the folder", folder, error);
    }
}

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond, microsecond;
};

LocalTime localTime(Instant at, const QTimeZone &zone) {
    const std::int64_t micros = at.microseconds();
    // Rounds down for negative times too, keeping the microsecond remainder in 0 to 999: -1 gives
    // millisecond -1 and remainder 999, where plain division would give 0 and -1.
    const std::int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, zone);
    const QDate date = local.date();
    const QTime time = local.time();
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec(),
            static_cast<int>(micros - millis * 1000)};
}

QString padded(int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

// Years outside four digits get a sign and six digits: 12345 becomes "+012345" and -5 becomes
// "-000005".
QString isoYear(int year) {
    if (year >= 0 && year <= 9999) {
        return padded(year, 4);
    }
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + padded(std::abs(year), 6);
}

struct LogFile {
    fs::path path;
    QString key;
    std::int64_t length = 0;
    Instant modified;
};

} // namespace

BoundedConnectionLog::BoundedConnectionLog(const Clock &clock, QTimeZone zone)
    : _clock(clock), _zone(std::move(zone)) {}

QString BoundedConnectionLog::line(Instant at, const QString &eventText) const {
    // A run of line breaks becomes one space, so an event always takes exactly one line.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    const LocalTime t = localTime(at, _zone);
    QString stamp = isoYear(t.year) + QLatin1Char('-') + padded(t.month, 2) + QLatin1Char('-') + padded(t.day, 2) +
                    QLatin1Char('T') + padded(t.hour, 2) + QLatin1Char(':') + padded(t.minute, 2) +
                    QLatin1Char(':') + padded(t.second, 2) + QLatin1Char('.') + padded(t.millisecond, 3);
    // The microsecond digits follow the milliseconds only when they are not zero: ".123" or
    // ".123456".
    if (t.microsecond != 0) {
        stamp += padded(t.microsecond, 3);
    }
    QString text = eventText;
    text.replace(lineBreaks, QStringLiteral(" "));
    return stamp + QLatin1Char(' ') + text.trimmed() + QLatin1Char('\n');
}

// The name sorts by time and has no colons, which Windows forbids in file names, for example
// "connection-20240305-140709-123456.log".
QString BoundedConnectionLog::fileName(Instant at) const {
    const LocalTime t = localTime(at, _zone);
    return QStringLiteral("connection-") + QString::number(t.year) + padded(t.month, 2) + padded(t.day, 2) +
           QLatin1Char('-') + padded(t.hour, 2) + padded(t.minute, 2) + padded(t.second, 2) + QLatin1Char('-') +
           padded(t.millisecond, 3) + padded(t.microsecond, 3) + QStringLiteral(".log");
}

void BoundedConnectionLog::append(const std::optional<QString> &filePath, const QString &eventText) const {
    if (!filePath) {
        return;
    }
    const fs::path path = toPath(*filePath);
    // A bare file name has an empty parent, which stands for the current folder.
    createFolder(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    // The line is encoded before the size check, as the limit counts UTF-8 bytes and not
    // characters.
    const QByteArray bytes = line(_clock.now(), eventText).toUtf8();

    std::error_code error;
    std::int64_t present = 0;
    // A missing file is no error here and leaves the present size at 0.
    if (fs::exists(path, error)) {
        present = sizeOf(path);
    } else if (error) {
        fail("reading the size", path, error);
    }
    if (present + bytes.size() > maxFileBytes) {
        return; // a full file drops the line; a later, shorter one may still fit
    }
    QFile file(*filePath);
    // The flush pushes out Qt's buffer, so a failed write shows up here and not unnoticed at
    // closing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() || !file.flush()) {
        throw FileSystemException(QStringLiteral("appending"), *filePath, file.errorString());
    }
}

void BoundedConnectionLog::beginSession(const QString &trafficMode, const QString &node, const QString &filePath,
                                        const QString &reason, const QString &routeMode) const {
    const fs::path folder = toPath(filePath).parent_path();
    createFolder(folder);
    // The session's own file is protected, so reusing an old log's path does not delete it before
    // the append.
    cleanup(fromPath(folder), {filePath});
    append(filePath, QStringLiteral("session_start reason=") + reason + QStringLiteral(" mode=") + trafficMode +
                         QStringLiteral(" route=") + routeMode + QStringLiteral(" node=") + node);
}

void BoundedConnectionLog::cleanup(const QString &folder, const QStringList &protectedPaths) const {
    const fs::path root = toPath(folder);
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        // A folder that does not exist has nothing to clean; other errors are thrown.
        if (error && error != std::errc::no_such_file_or_directory) {
            fail("reading", root, error);
        }
        return;
    }
    std::set<QString> protectedKeys;
    for (const QString &path : protectedPaths) {
        protectedKeys.insert(keyOf(toPath(path)));
    }

    std::vector<LogFile> files;
    fs::directory_iterator entries(root, error);
    if (error) {
        fail("listing", root, error);
    }
    for (const fs::directory_entry &entry : entries) {
        // Links are not followed: a link is no log file of this folder.
        if (entry.symlink_status(error).type() == fs::file_type::regular &&
            fromPath(entry.path()).toLower().endsWith(QLatin1String(".log"))) {
            // Length and time stay at their defaults until the age pass is over.
            files.push_back({entry.path(), keyOf(entry.path()), 0, Instant()});
        }
    }
    const auto isProtected = [&protectedKeys](const LogFile &file) { return protectedKeys.contains(file.key); };

    const Instant cutoff = _clock.now() - maxAge;
    // A file aged exactly maxAge stays, since only times before the cutoff are deleted.
    std::erase_if(files, [&](const LogFile &file) {
        if (isProtected(file) || modifiedAt(file.path) >= cutoff) {
            return false;
        }
        removeFile(file.path);
        return true;
    });

    std::int64_t total = 0;
    // Files that vanished meanwhile are dropped first, because sizeOf and modifiedAt throw for a
    // missing file.
    std::erase_if(files, [](const LogFile &file) { return !fs::exists(file.path); });
    for (LogFile &file : files) {
        file.length = sizeOf(file.path);
        file.modified = modifiedAt(file.path);
        total += file.length;
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const LogFile &a, const LogFile &b) { return a.modified < b.modified; });
    // Deletes until the total fits: sizes 4, 3 and 5 with a limit of 8 lose only the first, as 12
    // - 4 = 8. Protected files count towards the total but are skipped, so the total can stay
    // above the limit.
    for (const LogFile &file : files) {
        if (total <= maxTotalBytes) {
            break;
        }
        if (isProtected(file)) {
            continue;
        }
        removeFile(file.path);
        total -= file.length;
    }
}

} // namespace tarvo::logging
