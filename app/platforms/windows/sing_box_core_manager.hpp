#pragma once

#include "platforms/core/core_manager.hpp"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace tarvo::platforms {

// The empty result of a successful installation.
struct CoreInstallation {};

// The files that make up the proxy core and its rule sets, in the order they are installed.
struct CoreFileSet {
    QStringList coreFiles; // the core program first
    QStringList ruleSets;

    // The real core on Windows: "sing-box.exe" with "wintun.dll", and the four rule sets.
    [[nodiscard]] static CoreFileSet windows();
    // The stand-in core of other systems: the program "sing-box" alone, and the four rule sets.
    [[nodiscard]] static CoreFileSet standIn();
};

// Copies the proxy core and its rule sets from the installation folder ("core" and "rules" beside
// the host program) into the user's application folder ("core", "rules" and the resource marker),
// and tells whether that copy is complete and current. Works synchronously on the caller's thread.
// Folders and files in the user's folder are reached refusing links and created private to the user.
class SingBoxCoreManager {
public:
    static constexpr const char *resourceVersion = "sing-box-1.13.14-rules-v2";
    static constexpr const char *markerName = ".tarvo-resource-version";

    // `applicationFolder` is none when the user's AppData folder is unknown; every operation then
    // fails with CoreInstallException.
    SingBoxCoreManager(QString installationFolder, std::optional<QString> applicationFolder,
                       CoreFileSet files = CoreFileSet::windows());

    // Both core files, all rule sets and a marker of this resource version are present.
    [[nodiscard]] bool isInstalled() const;
    // Copies every file, replacing what is there, and writes the marker last, so an installation
    // that fails part-way leaves isInstalled false. Throws CoreInstallException for a file the
    // installation lacks, FileSystemException when a copy fails.
    CoreInstallation install() const;
    [[nodiscard]] QString executablePath() const;
    // The user's copy, opened, checked and held for a start: every installed file has the same
    // SHA-256 as the installation folder's, read through the handle that is held. A copy that
    // differs, is missing or is reached through a link is installed again first. Throws
    // CoreInstallException when even the fresh copy differs. Blocks while it reads: run it off
    // the UI thread.
    [[nodiscard]] CheckedCore checkedCopy() const;

    [[nodiscard]] QString coreFolder() const;
    [[nodiscard]] QString rulesFolder() const;
    [[nodiscard]] QString markerPath() const;

private:
    struct Opened {
        std::optional<CheckedCore> core;
        QString differing; // what differs when there is no core
    };

    [[nodiscard]] const QString &applicationFolder() const;
    // The user's own folder that holds the application folder; links below it are refused.
    [[nodiscard]] std::filesystem::path userFolder() const;
    [[nodiscard]] Opened openIfCurrent() const;

    QString _installationFolder;
    std::optional<QString> _applicationFolder;
    CoreFileSet _files;
};

} // namespace tarvo::platforms
