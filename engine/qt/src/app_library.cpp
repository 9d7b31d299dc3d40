#include "app_library.hpp"

#include <QFileInfo>
#include <QLibrary>

namespace tarvo::engine {

AppLibrary::AppLibrary(QString libraryPath, QByteArray name, AppEntry appEntry)
    : _path(std::move(libraryPath)), _entryName(std::move(name)), _entry(appEntry) {}

std::unique_ptr<AppLibrary> AppLibrary::open(const QString& path, const QByteArray& entryName, QString& reason) {
    const QFileInfo file(path);
    if (!file.exists()) {
        reason = QStringLiteral("the file does not exist");
        return nullptr;
    }
    if (!file.isFile()) {
        reason = QStringLiteral("it is not a file");
        return nullptr;
    }
    // The library is never unloaded: its QML types, resources and channel handlers are
    // registered process-wide and may be reached until the process ends.
    QLibrary library(file.absoluteFilePath());
    // Every symbol is bound now: a library that needs one nobody provides fails here, with
    // the engine's own message, instead of later inside the dynamic linker.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        reason = QStringLiteral("it cannot be loaded (%1)").arg(library.errorString());
        return nullptr;
    }
    const auto entry = reinterpret_cast<AppEntry>(library.resolve(entryName.constData()));
    if (entry == nullptr) {
        reason = QStringLiteral("it has no entry \"%1\"").arg(QString::fromUtf8(entryName));
        return nullptr;
    }
    return std::unique_ptr<AppLibrary>(new AppLibrary(file.absoluteFilePath(), entryName, entry));
}

}  // namespace tarvo::engine
