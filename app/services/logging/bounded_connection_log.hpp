#pragma once

#include "platforms/files/held_folder.hpp"
#include "base/time/clock.hpp"

#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarvo::logging {

// The plain-text log of one connection start, one timestamped event per line, and the upkeep of
// the folder that holds these logs: files older than `maxAge` go, the folder is held to
// `maxTotalBytes` when a session begins, and one file never grows beyond `maxFileBytes` (a line
// that does not fit is dropped). Lines are written as they come, unsanitised.
//
// Every write opens, appends to and flushes the file before it returns, on the caller's thread,
// so writes to one file land in the order they were asked for.
class BoundedConnectionLog {
public:
    static constexpr Duration maxAge = std::chrono::hours(24 * 7);
    static constexpr std::int64_t maxTotalBytes = 10 * 1024 * 1024;
    static constexpr std::int64_t maxFileBytes = 1024 * 1024;

    // Time stamps are written in `zone` (the computer's local time). The log folders lie in
    // `userFolder`, the user's own folder: a link anywhere below it, at a folder or at a file, is
    // refused, so no write or deletion lands outside; files are private to the user.
    BoundedConnectionLog(const Clock &clock, QString userFolder, QTimeZone zone = QTimeZone::systemTimeZone());

    // Appends one event line; nothing happens without a path. The folder is created when missing.
    // Throws FileSystemException when the folder or the file cannot be written.
    void append(const std::optional<QString> &filePath, const QString &eventText) const;

    // Prunes the file's folder (the file itself protected), then writes the "session_start" line.
    void beginSession(const QString &trafficMode, const QString &node, const QString &filePath,
                      const QString &reason, const QString &routeMode) const;

    // Deletes the folder's ".log" files (any letter case, direct entries only) older than
    // `maxAge`, then the oldest ones while the folder is over `maxTotalBytes`. Protected files are
    // never deleted but count towards the total.
    void cleanup(const QString &folder, const QStringList &protectedPaths) const;

    // The file name of a connection prepared at `at`: "connection-" + local stamp + ".log".
    [[nodiscard]] QString fileName(Instant at) const;

    // One line as written: local time stamp, a space, the event text with line breaks folded into
    // one space and trimmed, a line feed.
    [[nodiscard]] QString line(Instant at, const QString &eventText) const;

private:
    [[nodiscard]] platforms::files::HeldFolder folderOf(const std::filesystem::path &file,
                                                        platforms::files::HeldFolder::Missing missing) const;

    const Clock &_clock;
    QString _userFolder;
    QTimeZone _zone;
};

} // namespace tarvo::logging
