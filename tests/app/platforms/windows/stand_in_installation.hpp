#pragma once

#include "platforms/windows/sing_box_core_manager.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarvo::platforms::fixture {

// Lays out the stand-in core in the installation folder `root` as an installation carries it:
// "core/sing-box", a copy of the built program, and the four rule sets; whether all of it is there.
inline bool layOutStandInCore(const QDir &root) {
    QDir().mkpath(root.filePath(QStringLiteral("core")));
    QDir().mkpath(root.filePath(QStringLiteral("rules")));
    bool shipped = QFile::copy(QStringLiteral(TARVO_STAND_IN_CORE), root.filePath(QStringLiteral("core/sing-box")));
    for (const QString &name : CoreFileSet::standIn().ruleSets) {
        QFile rules(root.filePath(QStringLiteral("rules/") + name));
        shipped = shipped && rules.open(QIODevice::WriteOnly) && rules.write("rule set") > 0;
    }
    return shipped;
}

// An installation folder of the stand-in core, in a temporary folder of its own.
class StandInInstallation {
public:
    QTemporaryDir folder;
    bool shipped = layOutStandInCore(QDir(folder.path()));
};
// Writes at `path` a program that a program of the user could put in the core's place: it notes
// that it ran in `marker`, then serves as the stand-in core would, so nothing else shows it ran.
inline bool writeImpostor(const QString &path, const QString &marker) {
    QFile script(path);
    const QByteArray text = "#!/bin/sh\necho ran >> '" + marker.toUtf8() + "'\nexec '" TARVO_STAND_IN_CORE "' \"$@\"\n";
    return script.open(QIODevice::WriteOnly | QIODevice::Truncate) && script.write(text) == text.size() &&
           script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace tarvo::platforms::fixture
