#pragma once

#include <QString>
#include <QStringList>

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
    // Every installed file has the same SHA-256 as the installation folder's; false when a file is
    // missing on either side.
    [[nodiscard]] bool matchesInstallation() const;

    [[nodiscard]] QString coreFolder() const;
    [[nodiscard]] QString rulesFolder() const;
    [[nodiscard]] QString markerPath() const;

private:
    [[nodiscard]] const QString &applicationFolder() const;

    QString _installationFolder;
    std::optional<QString> _applicationFolder;
    CoreFileSet _files;
};

} // namespace tarvo::platforms
