#pragma once

#include "services/diagnostics/diagnostic_sanitizer.hpp"
#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

// The diagnostic records that the client queues and uploads. Their JSON bodies are exactly what
// the control server receives. Constructors validate and throw ArgumentException, so an invalid
// record never exists; every text is cleaned by DiagnosticSanitizer when the body is built.
namespace tarvo::diagnostics {

// The text form of an error as diagnostics record it: from an exception or from a plain text.
class DiagnosticError {
public:
    DiagnosticError(QString text) : _text(std::move(text)) {}
    DiagnosticError(const char *text) : _text(QString::fromUtf8(text)) {}
    DiagnosticError(const std::exception_ptr &error);
    DiagnosticError(const std::exception &error);

    [[nodiscard]] const QString &text() const noexcept { return _text; }

private:
    QString _text;
};

inline constexpr int kSchemaVersion = 1;
inline const QString kPlatformWindows = QStringLiteral("windows");

// One stage of a connection attempt.
class DiagnosticTimelineEvent {
public:
    struct Fields {
        QString stage{};
        QString status{}; // "started", "completed", "failed" or "cancelled"
        std::int64_t elapsedMs = 0;
        std::optional<QString> errorCode{};
        std::optional<QString> detail{};
    };

    explicit DiagnosticTimelineEvent(Fields fields);

    [[nodiscard]] const Fields &fields() const noexcept { return _fields; }
    [[nodiscard]] json::Json toJson() const;

private:
    Fields _fields;
};

// An application error (queue kind "app_incident").
class AppIncident {
public:
    static constexpr int kLogTailLimit = 250;

    struct Fields {
        QString incidentId{};
        QString severity{}; // "error" or "fatal"
        QString errorCode{};
        QString message{};
        Instant occurredAt{};
        QString appVersion{};
        std::int64_t appBuildNumber = 0;
        QString platform = kPlatformWindows;
        std::optional<QString> systemVersion{};
        std::optional<QString> stackTrace{};
        QStringList logTail{};
        DiagnosticMetadata metadata{};
    };

    explicit AppIncident(Fields fields);

    [[nodiscard]] const QStringList &logTail() const noexcept { return _fields.logTail; }
    [[nodiscard]] json::Json toJson() const;

private:
    Fields _fields;
    json::Json _metadata;
};

// The outcome of one connection attempt (queue kind "connection_result").
class ConnectionDiagnosticResult {
public:
    static constexpr std::int64_t kDurationLimitMs = 604'800'000; // seven days

    struct Fields {
        QString attemptId{};
        QString nodeId{};
        QString result{}; // "success", "failure" or "cancelled"
        Instant startedAt{};
        Instant finishedAt{};
        std::int64_t durationMs = 0;
        std::optional<QString> failureStage{};
        std::optional<QString> errorCode{};
        QString appVersion{};
        std::int64_t appBuildNumber = 0;
        std::optional<QString> systemVersion{};
        QString protocol{};
        std::optional<QString> transport{};
        std::optional<QString> security{};
        std::optional<QString> routeMode{};
        std::optional<QString> trafficMode{};
        DiagnosticMetadata metadata{};
    };

    explicit ConnectionDiagnosticResult(Fields fields);

    [[nodiscard]] std::int64_t durationMs() const noexcept { return _fields.durationMs; }
    [[nodiscard]] json::Json toJson() const;

private:
    Fields _fields;
    json::Json _metadata;
};

// A failed connection attempt with its stage timeline and log tail (queue kind "incident").
class DiagnosticIncident {
public:
    static constexpr int kTimelineLimit = 150;
    static constexpr int kLogTailLimit = 150;

    struct Fields {
        QString incidentId{};
        QString attemptId{};
        QString nodeId{};
        QString failureStage{};
        QString errorCode{};
        QString message{};
        Instant occurredAt{};
        std::optional<QString> stackTrace{};
        std::vector<DiagnosticTimelineEvent> timeline{};
        QStringList logTail{};
        DiagnosticMetadata metadata{};
    };

    explicit DiagnosticIncident(Fields fields);

    [[nodiscard]] const std::vector<DiagnosticTimelineEvent> &timeline() const noexcept { return _fields.timeline; }
    [[nodiscard]] const QStringList &logTail() const noexcept { return _fields.logTail; }
    [[nodiscard]] json::Json toJson() const;

private:
    Fields _fields;
    json::Json _metadata;
};

} // namespace tarvo::diagnostics
