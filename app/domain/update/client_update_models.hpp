#pragma once

#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// What an update check answers: the offered release and its package, and the progress of the
// package's download.
namespace tarvo::update {

using json::Json;

// The release package an update check offers.
struct ClientUpdateArtifact {
    QString fileName;
    std::int64_t size = 0; // bytes; 0 when the release does not announce it
    QString sha256;        // 64 lower-case hexadecimal digits
    QUrl downloadUrl;      // absolute, with a host

    // Fails with a FormatException naming what is missing or invalid.
    [[nodiscard]] static ClientUpdateArtifact fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    bool operator==(const ClientUpdateArtifact &) const = default;
};

// The answer of GET "/api/v1/client-updates/check".
struct ClientUpdateCheckResult {
    bool updateAvailable = false;
    std::optional<QString> releaseId;
    std::optional<QString> platform;
    std::optional<QString> architecture;
    std::optional<QString> channel;
    std::optional<QString> version;
    std::optional<std::int64_t> buildNumber;
    bool mandatory = false;
    QString notesZh; // the notes are kept as received
    QString notesEn;
    QString notesRu;
    std::optional<Instant> publishedAt;
    std::optional<ClientUpdateArtifact> artifact; // always present when an update is offered

    // Fails with a FormatException (whose message is a text for the log) when the answer does
    // not describe a result, and with a TypeException when `mandatory` or a note has another type.
    [[nodiscard]] static ClientUpdateCheckResult fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;

    // The trimmed release notes for an interface language given by its member name ("chinese",
    // "english", "russian"); when they are empty, the Chinese, English and Russian notes in turn.
    [[nodiscard]] QString notesFor(const QString &languageName) const;

    bool operator==(const ClientUpdateCheckResult &) const = default;
};

// How far the download of a package has come.
struct UpdateDownloadProgress {
    std::int64_t receivedBytes = 0;
    std::optional<std::int64_t> totalBytes;

    // Received divided by total, clamped to 0 … 1; none without a positive total.
    [[nodiscard]] std::optional<double> fraction() const;
    bool operator==(const UpdateDownloadProgress &) const = default;
};

// The answer of a hand-over to the update helper: it comes only when ending the program returned.
struct UpdateInstallationResult {};

} // namespace tarvo::update
