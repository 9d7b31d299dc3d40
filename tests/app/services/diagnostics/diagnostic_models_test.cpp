#include "services/diagnostics/diagnostic_models.hpp"

#include "base/errors/app_exception.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvo::diagnostics {
namespace {

using json::Json;

const Instant kStart = Instant::fromMilliseconds(1'767'225'600'000); // 2026-01-01T00:00:00Z

AppIncident::Fields appFields() {
    return {
        .incidentId = QStringLiteral("app-incident-1"),
        .severity = QStringLiteral("error"),
        .errorCode = QStringLiteral("update_failed"),
        .message = QStringLiteral("download failed\npassword=abc"),
        .occurredAt = kStart + std::chrono::microseconds(1'234'567),
        .appVersion = QStringLiteral("1.5.3"),
        .appBuildNumber = 67,
        .systemVersion = QStringLiteral("Windows 11"),
        .stackTrace = QStringLiteral("#0 main"),
        .logTail = {QStringLiteral("line 1")},
        .metadata = {{QStringLiteral("library"), QStringLiteral("core")}, {QStringLiteral("token"), QStringLiteral("x")}},
    };
}

ConnectionDiagnosticResult::Fields resultFields() {
    return {
        .attemptId = QStringLiteral("attempt-1"),
        .nodeId = QStringLiteral("node-1"),
        .result = QStringLiteral("success"),
        .startedAt = kStart,
        .finishedAt = kStart + std::chrono::seconds(2),
        .durationMs = 2000,
        .appVersion = QStringLiteral("1.5.3"),
        .appBuildNumber = 67,
        .protocol = QStringLiteral("vless"),
        .routeMode = QStringLiteral("smart"),
    };
}

DiagnosticIncident::Fields incidentFields() {
    return {
        .incidentId = QStringLiteral("incident-1"),
        .attemptId = QStringLiteral("attempt-1"),
        .nodeId = QStringLiteral("node-1"),
        .failureStage = QStringLiteral("core_start"),
        .errorCode = QStringLiteral("core_exited"),
        .message = QStringLiteral("core exited"),
        .occurredAt = kStart,
    };
}

DiagnosticTimelineEvent::Fields eventFields() {
    return {.stage = QStringLiteral("prepare"), .status = QStringLiteral("completed"), .elapsedMs = 12};
}

TEST(DiagnosticModels, AppIncidentBody) {
    const AppIncident incident(appFields());
    EXPECT_EQ(json::Json(incident.toJson()).dump(),
              R"({"schemaVersion":1,"incidentId":"app-incident-1","severity":"error","errorCode":"update_failed",)"
              R"("message":"download failed password=[REDACTED]","stackTrace":"#0 main",)"
              R"("occurredAt":"2026-01-01T00:00:01.234567Z","appVersion":"1.5.3","appBuildNumber":67,)"
              R"("platform":"windows","systemVersion":"Windows 11","logTail":["line 1"],)"
              R"("metadata":{"library":"core"}})");
}

TEST(DiagnosticModels, OptionalKeysGoWhenBlank) {
    auto fields = appFields();
    fields.stackTrace = QStringLiteral(" \n ");
    fields.systemVersion.reset();
    const Json body = AppIncident(fields).toJson();
    EXPECT_FALSE(body.contains("stackTrace"));
    EXPECT_FALSE(body.contains("systemVersion"));
}

TEST(DiagnosticModels, ConnectionResultBody) {
    const ConnectionDiagnosticResult result(resultFields());
    EXPECT_EQ(result.toJson().dump(),
              R"({"schemaVersion":1,"attemptId":"attempt-1","nodeId":"node-1","result":"success",)"
              R"("startedAt":"2026-01-01T00:00:00.000Z","finishedAt":"2026-01-01T00:00:02.000Z","durationMs":2000,)"
              R"("appVersion":"1.5.3","appBuildNumber":67,"platform":"windows","protocol":"vless",)"
              R"("routeMode":"smart","stageTimings":{},"metadata":{}})");
}

TEST(DiagnosticModels, DurationOverSevenDaysIsCapped) {
    auto fields = resultFields();
    fields.durationMs = 8LL * 24 * 3600 * 1000;
    EXPECT_EQ(ConnectionDiagnosticResult(fields).toJson()["durationMs"], 604'800'000);
}

TEST(DiagnosticModels, IncidentBodyAndCaps) {
    auto fields = incidentFields();
    for (int i = 0; i < 160; ++i) {
        fields.timeline.emplace_back(DiagnosticTimelineEvent::Fields{
            .stage = QStringLiteral("s%1").arg(i), .status = QStringLiteral("started"), .elapsedMs = i});
        fields.logTail.append(QStringLiteral("line %1").arg(i));
    }
    const DiagnosticIncident incident(fields);
    const Json body = incident.toJson();
    ASSERT_EQ(body["timeline"].size(), 150U);
    EXPECT_EQ(body["timeline"][0].dump(), R"({"stage":"s0","status":"started","elapsedMs":0})");
    EXPECT_EQ(body["logTail"].size(), 150U);
    EXPECT_EQ(body["logTail"][149], "line 149");
    EXPECT_EQ(body["severity"], "error");
    const std::vector<std::string> keys = {"schemaVersion", "incidentId", "attemptId", "nodeId",  "severity",
                                           "failureStage",  "errorCode",  "message",   "occurredAt", "timeline",
                                           "logTail",       "metadata"};
    std::vector<std::string> written;
    for (const auto &item : body.items()) {
        written.push_back(item.key());
    }
    EXPECT_EQ(written, keys);
}

TEST(DiagnosticModels, AppIncidentKeepsTheFirst250TailLines) {
    auto fields = appFields();
    fields.logTail.clear();
    for (int i = 0; i < 300; ++i) {
        fields.logTail.append(QStringLiteral("line %1 token=%1").arg(i));
    }
    const AppIncident incident(fields);
    ASSERT_EQ(incident.logTail().size(), 250);
    EXPECT_EQ(incident.logTail().first(), QStringLiteral("line 0 token=[REDACTED]"));
    EXPECT_EQ(incident.logTail().last(), QStringLiteral("line 249 token=[REDACTED]"));
}

TEST(DiagnosticModels, TimelineEventWritesOptionalKeys) {
    auto fields = eventFields();
    fields.errorCode = QStringLiteral("timeout");
    fields.detail = QStringLiteral("waited\n3 s");
    EXPECT_EQ(DiagnosticTimelineEvent(fields).toJson().dump(),
              R"({"stage":"prepare","status":"completed","elapsedMs":12,"errorCode":"timeout","detail":"waited 3 s"})");
}

struct RejectionCase {
    const char *name;
    std::function<void()> construct;
    const char *argument;
    const char *message;
};

TEST(DiagnosticModels, InvalidRecordsAreRejected) {
    const std::vector<RejectionCase> cases = {
        {"blank incident id", [] { auto f = appFields(); f.incidentId = QStringLiteral(" "); AppIncident{f}; },
         "incidentId", "incidentId 不能为空"},
        {"blank message", [] { auto f = appFields(); f.message.clear(); AppIncident{f}; }, "message", "message 不能为空"},
        {"blank platform", [] { auto f = appFields(); f.platform.clear(); AppIncident{f}; }, "platform",
         "platform 不能为空"},
        {"other severity", [] { auto f = appFields(); f.severity = QStringLiteral("warn"); AppIncident{f}; },
         "severity", "必须是 error 或 fatal"},
        {"negative build", [] { auto f = appFields(); f.appBuildNumber = -1; AppIncident{f}; }, "appBuildNumber",
         "appBuildNumber 不能为负数"},
        {"result word", [] { auto f = resultFields(); f.result = QStringLiteral("ok"); ConnectionDiagnosticResult{f}; },
         "result", "必须是 success、failure 或 cancelled"},
        {"negative duration", [] { auto f = resultFields(); f.durationMs = -1; ConnectionDiagnosticResult{f}; },
         "durationMs", "durationMs 和 appBuildNumber 不能为负数"},
        {"blank protocol", [] { auto f = resultFields(); f.protocol.clear(); ConnectionDiagnosticResult{f}; },
         "protocol", "protocol 不能为空"},
        {"blank failure stage", [] { auto f = incidentFields(); f.failureStage.clear(); DiagnosticIncident{f}; },
         "failureStage", "failureStage 不能为空"},
        {"blank error code", [] { auto f = incidentFields(); f.errorCode.clear(); DiagnosticIncident{f}; },
         "errorCode", "errorCode 不能为空"},
        {"event status", [] { auto f = eventFields(); f.status = QStringLiteral("skipped"); DiagnosticTimelineEvent{f}; },
         "status", "无效的时间线状态"},
        {"negative elapsed", [] { auto f = eventFields(); f.elapsedMs = -5; DiagnosticTimelineEvent{f}; }, "elapsedMs",
         "时间线耗时不能为负数"},
        {"blank stage", [] { auto f = eventFields(); f.stage.clear(); DiagnosticTimelineEvent{f}; }, "stage",
         "stage 不能为空"},
    };
    for (const auto &c : cases) {
        try {
            c.construct();
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ArgumentException &e) {
            EXPECT_EQ(e.argumentName(), QString::fromUtf8(c.argument)) << c.name;
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.name;
        }
    }
}

} // namespace
} // namespace tarvo::diagnostics
