/*
 * Writes timestamped event lines to connection logs and prunes the folder that holds them. A
 * session start opens the folder, prunes it and then appends its first line; later events go
 * straight to append, which formats the line and checks the file's size before writing. No file
 * stays open and no totals are kept between calls: sizes and ages are read from the disk each
 * time. Folders and files are reached through a HeldFolder opened from the user's folder.
 */
#include "services/logging/bounded_connection_log.hpp"

#include "base/errors/file_system_exception.hpp"
#include "platforms/files/qt_held_folder.hpp"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace tarvo::logging {
namespace {

namespace fs = std::filesystem;
using platforms::files::HeldFolder;
using platforms::files::fromPath;
using platforms::files::reportingFileErrors;
using platforms::files::toPath;

// The file key: the absolute path in lower case, so two spellings of one path are one file.
QString keyOf(const fs::path &path) {
    std::error_code error;
    // If no absolute path can be formed, the path is used as given instead of throwing.
    // Normalising works on the text alone, so "logs/a/../X.log" and "logs/x.log" get the same key.
    const fs::path absolute = fs::absolute(path, error);
    return fromPath((error ? path : absolute).lexically_normal()).toLower();
}

// `microsecond` is the remainder within the millisecond, 0 to 999, not within the second.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond, microsecond;
};

LocalTime localTime(Instant at, const QTimeZone &zone) {
    const std::int64_t micros = at.microseconds();
    // Rounds down for times before the epoch too, which keeps the remainder from going negative:
    // -1 µs becomes -1 ms plus 999 µs, where plain division would give 0 ms and -1 µs.
    const std::int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, zone);
    const QDate date = local.date();
    const QTime time = local.time();
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec(),
            static_cast<int>(micros - millis * 1000)};
}

QString padded(int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

QString isoYear(int year) {
    // Years outside four digits get a sign and six digits: 33 gives "0033", 12026 gives "+012026"
    // and -5 gives "-000005".
    if (year >= 0 && year <= 9999) {
        return padded(year, 4);
    }
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + padded(std::abs(year), 6);
}

// `name` is relative to the listed folder and is what gets removed; `key` serves only the
// comparison with protected paths.
struct LogFile {
    fs::path name;
    QString key;
    std::int64_t length = 0;
    Instant modified;
};

} // namespace

BoundedConnectionLog::BoundedConnectionLog(const Clock &clock, QString userFolder, QTimeZone zone)
    : _clock(clock), _userFolder(std::move(userFolder)), _zone(std::move(zone)) {}

QString BoundedConnectionLog::line(Instant at, const QString &eventText) const {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    const LocalTime t = localTime(at, _zone);
    QString stamp = isoYear(t.year) + QLatin1Char('-') + padded(t.month, 2) + QLatin1Char('-') + padded(t.day, 2) +
                    QLatin1Char('T') + padded(t.hour, 2) + QLatin1Char(':') + padded(t.minute, 2) +
                    QLatin1Char(':') + padded(t.second, 2) + QLatin1Char('.') + padded(t.millisecond, 3);
    // The fraction has three digits, or six when there are microseconds: ".120" but ".120007".
    if (t.microsecond != 0) {
        stamp += padded(t.microsecond, 3);
    }
    QString text = eventText;
    // Keeps one event on one line: "a\r\n\r\nb" becomes "a b". Trimming comes second, so the space
    // left by a break at either end goes too.
    text.replace(lineBreaks, QStringLiteral(" "));
    return stamp + QLatin1Char(' ') + text.trimmed() + QLatin1Char('\n');
}

QString BoundedConnectionLog::fileName(Instant at) const {
    const LocalTime t = localTime(at, _zone);
    // The fraction is always six digits here, unlike in line(): 8 ms and 9 µs give "008009".
    return QStringLiteral("connection-") + QString::number(t.year) + padded(t.month, 2) + padded(t.day, 2) +
           QLatin1Char('-') + padded(t.hour, 2) + padded(t.minute, 2) + padded(t.second, 2) + QLatin1Char('-') +
           padded(t.millisecond, 3) + padded(t.microsecond, 3) + QStringLiteral(".log");
}

HeldFolder BoundedConnectionLog::folderOf(const fs::path &file, HeldFolder::Missing missing) const {
    return HeldFolder::open(toPath(_userFolder), file.parent_path(), missing);
}

void BoundedConnectionLog::append(const std::optional<QString> &filePath, const QString &eventText) const {
    if (!filePath) {
        return;
    }
    const fs::path path = fs::absolute(toPath(*filePath));
    // Encoded before the size check, because the limit counts UTF-8 bytes and not characters.
    const QByteArray bytes = line(_clock.now(), eventText).toUtf8();
    reportingFileErrors([&] {
        platforms::files::FileHandle file = folderOf(path, HeldFolder::Missing::create).openForAppend(path.filename());
        // Reaching the limit exactly is allowed: a file of 1,048,500 bytes takes a line of 76
        // bytes but not one of 77.
        if (file.size() + bytes.size() > maxFileBytes) {
            return; // a full file drops the line; a later, shorter one may still fit
        }
        file.writeAll(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    });
}

void BoundedConnectionLog::beginSession(const QString &trafficMode, const QString &node, const QString &filePath,
                                        const QString &reason, const QString &routeMode) const {
    const fs::path path = fs::absolute(toPath(filePath));
    // Comes first so that a folder that cannot be opened or created ends the call before anything
    // is pruned.
    reportingFileErrors([&] { (void)folderOf(path, HeldFolder::Missing::create); });
    cleanup(fromPath(path.parent_path()), {filePath});
    append(filePath, QStringLiteral("session_start reason=") + reason + QStringLiteral(" mode=") + trafficMode +
                         QStringLiteral(" route=") + routeMode + QStringLiteral(" node=") + node);
}

void BoundedConnectionLog::cleanup(const QString &folder, const QStringList &protectedPaths) const {
    const fs::path root = fs::absolute(toPath(folder));
    std::error_code error;
    // symlink_status does not follow a link, so a dangling link is not mistaken for a missing
    // folder; it goes on to the open below, which refuses it.
    if (!fs::exists(fs::symlink_status(root, error))) {
        return;
    }
    std::set<QString> protectedKeys;
    for (const QString &path : protectedPaths) {
        protectedKeys.insert(keyOf(toPath(path)));
    }
    reportingFileErrors([&] {
        // Listed and deleted through the folder as it was reached: a link in its place, or at a
        // folder above it, is refused, and links in it are no log files.
        const HeldFolder logs = HeldFolder::open(toPath(_userFolder), root, HeldFolder::Missing::fail);
        std::vector<LogFile> files;
        for (const platforms::files::FolderEntry &entry : logs.list()) {
            if (entry.regularFile && fromPath(entry.name).toLower().endsWith(QLatin1String(".log"))) {
                files.push_back({entry.name, keyOf(root / entry.name), entry.size,
                                 Instant::fromMicroseconds(entry.modifiedMicroseconds)});
            }
        }
        const auto isProtected = [&protectedKeys](const LogFile &file) { return protectedKeys.contains(file.key); };

        const Instant cutoff = _clock.now() - maxAge;
        // Deletes while filtering, so expired files are gone from the list before the total is
        // added up. A file exactly `maxAge` old is kept.
        std::erase_if(files, [&](const LogFile &file) {
            if (isProtected(file) || file.modified >= cutoff) {
                return false;
            }
            (void)logs.remove(file.name);
            return true;
        });

        std::int64_t total = 0;
        for (const LogFile &file : files) {
            total += file.length;
        }
        // Oldest first, for the loop below; files with equal times keep their listing order.
        std::stable_sort(files.begin(), files.end(),
                         [](const LogFile &a, const LogFile &b) { return a.modified < b.modified; });
        for (const LogFile &file : files) {
            // With files of 4, 4 and 3 MiB the total of 11 is over the limit of 10; removing the
            // oldest leaves 7 and the loop stops.
            if (total <= maxTotalBytes) {
                break;
            }
            // Its size stays in the total, so newer files may go in its place, and the folder can
            // remain over the limit when protected files alone exceed it.
            if (isProtected(file)) {
                continue;
            }
            (void)logs.remove(file.name);
            total -= file.length;
        }
    });
}

} // namespace tarvo::logging
