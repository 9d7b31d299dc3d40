/*
 * Validates diagnostic records when they are built and turns them into JSON bodies for upload.
 * Each constructor takes its fields over, cleans the metadata and, for incidents, the log tail,
 * then throws ArgumentException on a blank required text, an unknown keyword or a negative number.
 * The remaining texts stay as given until toJson cleans and shortens them, so the stored fields
 * may still hold raw text. Required keys are written in every body, while optional ones are left
 * out when cleaning leaves nothing.
 */
#include "services/diagnostics/diagnostic_models.hpp"

#include "base/errors/app_exception.hpp"
#include "base/time/iso8601.hpp"

#include <algorithm>

namespace tarvo::diagnostics {
namespace {

// The limits count UTF-16 code units and include the ellipsis that marks a cut: an identifier of
// 200 units keeps at most its first 127 and gains the ellipsis as the 128th.
constexpr qsizetype kIdLimit = 128;
constexpr qsizetype kStageLimit = 128;
constexpr qsizetype kCodeLimit = 256;
constexpr qsizetype kMessageLimit = 4096;
constexpr qsizetype kStackTraceLimit = 65536;
constexpr qsizetype kVersionLimit = 64;
constexpr qsizetype kPlatformLimit = 32;
constexpr qsizetype kSystemVersionLimit = 128;
constexpr qsizetype kConnectionFieldLimit = 64;

// The value is trimmed only for the test and stays stored as given; the exception carries the
// field's name as its argument.
void _requireText(const QString &value, const char *field) {
    if (value.trimmed().isEmpty()) {
        const QString name = QString::fromLatin1(field);
        throw ArgumentException(name, name + QStringLiteral(" 不能为空"));
    }
}

// Identifiers are cleaned and cut but not redacted. Passed through DiagnosticSanitizer::text, an
// id in UUID form would become "[REDACTED_UUID]" and records could no longer be matched by it.
QString _identifier(const QString &value) { return DiagnosticSanitizer::identifier(value, kIdLimit); }

std::string utf8(const QString &value) { return value.toStdString(); }

std::string textField(const QString &value, qsizetype limit) { return utf8(DiagnosticSanitizer::text(value, limit)); }

std::string idField(const QString &value) { return utf8(_identifier(value)); }

// Writes `key` only when the cleaned value is not empty.
void putOptional(json::Json &object, const char *key, const std::optional<QString> &value, qsizetype limit) {
    if (const auto cleaned = DiagnosticSanitizer::optionalText(value, limit)) {
        object[key] = utf8(*cleaned);
    }
}

std::string timeField(Instant instant) { return formatIso8601Utc(instant); }

// Lines are cleaned here, at construction, so logTail() returns cleaned lines and linesJson can
// copy them without another pass.
QStringList boundedLines(const QStringList &lines, int limit) {
    QStringList kept;
    const auto count = std::min<qsizetype>(lines.size(), limit);
    kept.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        kept.append(DiagnosticSanitizer::text(lines.at(i)));
    }
    return kept;
}

json::Json linesJson(const QStringList &lines) {
    json::Json array = json::Json::array();
    for (const QString &line : lines) {
        array.push_back(utf8(line));
    }
    return array;
}

// The comparison is exact, case included: "Error" is refused where "error" is allowed. The message
// is decoded as UTF-8 because the callers pass Chinese text.
void requireOneOf(const QString &value, std::initializer_list<const char *> allowed, const char *argument,
                  const char *message) {
    for (const char *candidate : allowed) {
        if (value == QLatin1String(candidate)) {
            return;
        }
    }
    throw ArgumentException(QString::fromLatin1(argument), QString::fromUtf8(message));
}

} // namespace

DiagnosticError::DiagnosticError(const std::exception_ptr &error) : _text(describeException(error)) {}

// An AppException is recognised even when it arrives as a plain std::exception reference, and then
// gives its own text instead of what().
DiagnosticError::DiagnosticError(const std::exception &error) {
    const auto *own = dynamic_cast<const AppException *>(&error);
    _text = own ? own->text() : QString::fromUtf8(error.what());
    // An empty text would make the application log leave out its "error" key, so a fixed name
    // stands in for it.
    if (_text.isEmpty()) {
        _text = QStringLiteral("std::exception");
    }
}

DiagnosticTimelineEvent::DiagnosticTimelineEvent(Fields fields) : _fields(std::move(fields)) {
    _requireText(_fields.stage, "stage");
    requireOneOf(_fields.status, {"started", "completed", "failed", "cancelled"}, "status", "无效的时间线状态");
    if (_fields.elapsedMs < 0) {
        throw ArgumentException(QStringLiteral("elapsedMs"), QStringLiteral("时间线耗时不能为负数"));
    }
}

json::Json DiagnosticTimelineEvent::toJson() const {
    json::Json object = json::Json::object();
    object["stage"] = textField(_fields.stage, kStageLimit);
    // Written without cleaning, since the constructor lets only the four listed words through.
    object["status"] = utf8(_fields.status);
    object["elapsedMs"] = _fields.elapsedMs;
    putOptional(object, "errorCode", _fields.errorCode, kCodeLimit);
    putOptional(object, "detail", _fields.detail, kMessageLimit);
    return object;
}

// The metadata is cleaned from _fields because the parameter has already been moved from. This
// needs _fields to be declared before _metadata in the class, as members are initialised in
// declaration order.
AppIncident::AppIncident(Fields fields)
    : _fields(std::move(fields)), _metadata(DiagnosticSanitizer::metadata(_fields.metadata)) {
    _fields.logTail = boundedLines(_fields.logTail, kLogTailLimit);
    // Only the cleaned copy in _metadata is used from here on, so the raw entries are not kept.
    _fields.metadata.clear();
    _requireText(_fields.incidentId, "incidentId");
    _requireText(_fields.errorCode, "errorCode");
    _requireText(_fields.message, "message");
    _requireText(_fields.appVersion, "appVersion");
    _requireText(_fields.platform, "platform");
    requireOneOf(_fields.severity, {"error", "fatal"}, "severity", "必须是 error 或 fatal");
    if (_fields.appBuildNumber < 0) {
        throw ArgumentException(QStringLiteral("appBuildNumber"), QStringLiteral("appBuildNumber 不能为负数"));
    }
}

json::Json AppIncident::toJson() const {
    json::Json object = json::Json::object();
    object["schemaVersion"] = kSchemaVersion;
    object["incidentId"] = idField(_fields.incidentId);
    object["severity"] = utf8(_fields.severity);
    object["errorCode"] = textField(_fields.errorCode, kCodeLimit);
    object["message"] = textField(_fields.message, kMessageLimit);
    putOptional(object, "stackTrace", _fields.stackTrace, kStackTraceLimit);
    object["occurredAt"] = timeField(_fields.occurredAt);
    object["appVersion"] = textField(_fields.appVersion, kVersionLimit);
    object["appBuildNumber"] = _fields.appBuildNumber;
    object["platform"] = textField(_fields.platform, kPlatformLimit);
    putOptional(object, "systemVersion", _fields.systemVersion, kSystemVersionLimit);
    // These lines were already cleaned and limited by the constructor.
    object["logTail"] = linesJson(_fields.logTail);
    object["metadata"] = _metadata;
    return object;
}

ConnectionDiagnosticResult::ConnectionDiagnosticResult(Fields fields)
    : _fields(std::move(fields)), _metadata(DiagnosticSanitizer::metadata(_fields.metadata)) {
    _fields.metadata.clear();
    _requireText(_fields.attemptId, "attemptId");
    _requireText(_fields.nodeId, "nodeId");
    _requireText(_fields.appVersion, "appVersion");
    _requireText(_fields.protocol, "protocol");
    requireOneOf(_fields.result, {"success", "failure", "cancelled"}, "result",
                 "必须是 success、failure 或 cancelled");
    // One check covers both numbers; when both are negative the exception names durationMs.
    if (_fields.durationMs < 0 || _fields.appBuildNumber < 0) {
        throw ArgumentException(_fields.durationMs < 0 ? QStringLiteral("durationMs") : QStringLiteral("appBuildNumber"),
                                QStringLiteral("durationMs 和 appBuildNumber 不能为负数"));
    }
}

json::Json ConnectionDiagnosticResult::toJson() const {
    json::Json object = json::Json::object();
    object["schemaVersion"] = kSchemaVersion;
    object["attemptId"] = idField(_fields.attemptId);
    object["nodeId"] = idField(_fields.nodeId);
    object["result"] = utf8(_fields.result);
    object["startedAt"] = timeField(_fields.startedAt);
    object["finishedAt"] = timeField(_fields.finishedAt);
    // The constructor has refused negative values, so only the upper bound can take effect:
    // 700,000,000 ms is sent as 604,800,000. durationMs() still returns the uncut value.
    object["durationMs"] = std::clamp<std::int64_t>(_fields.durationMs, 0, kDurationLimitMs);
    putOptional(object, "failureStage", _fields.failureStage, kStageLimit);
    putOptional(object, "errorCode", _fields.errorCode, kCodeLimit);
    object["appVersion"] = textField(_fields.appVersion, kVersionLimit);
    object["appBuildNumber"] = _fields.appBuildNumber;
    // Fields has no platform here, unlike in AppIncident, so the body carries the constant.
    object["platform"] = utf8(kPlatformWindows);
    putOptional(object, "systemVersion", _fields.systemVersion, kSystemVersionLimit);
    object["protocol"] = textField(_fields.protocol, kConnectionFieldLimit);
    putOptional(object, "transport", _fields.transport, kConnectionFieldLimit);
    putOptional(object, "security", _fields.security, kConnectionFieldLimit);
    putOptional(object, "routeMode", _fields.routeMode, kConnectionFieldLimit);
    putOptional(object, "trafficMode", _fields.trafficMode, kConnectionFieldLimit);
    object["stageTimings"] = json::Json::object();
    object["metadata"] = _metadata;
    return object;
}

DiagnosticIncident::DiagnosticIncident(Fields fields)
    : _fields(std::move(fields)), _metadata(DiagnosticSanitizer::metadata(_fields.metadata)) {
    // Keeps the first 150 events: of 160, the last 10 are erased. A plain resize would not
    // compile, because DiagnosticTimelineEvent has no default constructor.
    if (_fields.timeline.size() > static_cast<std::size_t>(kTimelineLimit)) {
        _fields.timeline.erase(_fields.timeline.begin() + kTimelineLimit, _fields.timeline.end());
    }
    _fields.logTail = boundedLines(_fields.logTail, kLogTailLimit);
    _fields.metadata.clear();
    _requireText(_fields.incidentId, "incidentId");
    _requireText(_fields.attemptId, "attemptId");
    _requireText(_fields.nodeId, "nodeId");
    _requireText(_fields.failureStage, "failureStage");
    _requireText(_fields.errorCode, "errorCode");
    _requireText(_fields.message, "message");
}

json::Json DiagnosticIncident::toJson() const {
    json::Json object = json::Json::object();
    object["schemaVersion"] = kSchemaVersion;
    object["incidentId"] = idField(_fields.incidentId);
    object["attemptId"] = idField(_fields.attemptId);
    object["nodeId"] = idField(_fields.nodeId);
    object["severity"] = "error"; // a failed connection is always an error
    object["failureStage"] = textField(_fields.failureStage, kStageLimit);
    object["errorCode"] = textField(_fields.errorCode, kCodeLimit);
    object["message"] = textField(_fields.message, kMessageLimit);
    putOptional(object, "stackTrace", _fields.stackTrace, kStackTraceLimit);
    object["occurredAt"] = timeField(_fields.occurredAt);
    json::Json timeline = json::Json::array();
    // Each event was validated by its own constructor and cleans its texts in its own toJson, so
    // nothing is checked again here.
    for (const auto &event : _fields.timeline) {
        timeline.push_back(event.toJson());
    }
    object["timeline"] = std::move(timeline);
    object["logTail"] = linesJson(_fields.logTail);
    object["metadata"] = _metadata;
    return object;
}

} // namespace tarvo::diagnostics
