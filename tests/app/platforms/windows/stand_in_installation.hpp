#pragma once

#include "platforms/windows/sing_box_core_manager.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarvo::platforms::fixture {

// An installation folder of the stand-in core ("core/sing-box", a copy of the built program, and
// the four rule sets), in a temporary folder of its own.
class StandInInstallation {
public:
    StandInInstallation() {
        QDir().mkpath(folder.filePath(QStringLiteral("core")));
        QDir().mkpath(folder.filePath(QStringLiteral("rules")));
        shipped = QFile::copy(QStringLiteral(TARVO_STAND_IN_CORE), folder.filePath(QStringLiteral("core/sing-box")));
        for (const QString &name : CoreFileSet::standIn().ruleSets) {
            QFile rules(folder.filePath(QStringLiteral("rules/") + name));
            shipped = shipped && rules.open(QIODevice::WriteOnly) && rules.write("rule set") > 0;
        }
    }

    QTemporaryDir folder;
    bool shipped = false;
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
