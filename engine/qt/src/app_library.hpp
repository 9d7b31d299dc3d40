#pragma once
// The application library: loaded once, its entry resolved by name.

#include "tarvo/engine/app_entry.hpp"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tarvo::engine {

class AppLibrary {
public:
    // Loads the library and resolves its entry. On failure answers null and sets `reason` to
    // why it failed (missing file, not loadable, no such entry).
    static std::unique_ptr<AppLibrary> open(const QString& path, const QByteArray& entryName, QString& reason);

    const QString& path() const { return _path; }
    const QByteArray& entryName() const { return _entryName; }
    AppEntry entry() const { return _entry; }

private:
    AppLibrary(QString path, QByteArray entryName, AppEntry entry);

    QString _path;
    QByteArray _entryName;
    AppEntry _entry;
};

}  // namespace tarvo::engine
