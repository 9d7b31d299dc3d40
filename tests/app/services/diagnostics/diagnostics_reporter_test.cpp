/*
 * Runs connection attempts and app incidents through a DiagnosticsReporter, then checks what
 * reaches the upload queue on disk and the app log. The fixture wires reporter, log and queue to
 * one temporary folder and one fake clock, so durations come only from clock.advance(). An attempt
 * starts with begin(), may gather stages, and ends once with succeed(), fail() or cancel(); its
 * records are then read back as JSON files. No upload client is set, so records stay queued. A
 * separate table test covers the rule that decides whether an upload failure ends a walk.
 */
#include "services/diagnostics/diagnostics_reporter.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/http/http_client.hpp"
#include "qt_app_fixture.hpp"
#include "base/testing/fake_clock.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::diagnostics {
namespace {

using namespace std::chrono_literals;
using json::Json;

class DiagnosticsReporterTest : public testing::QtAppTest {
protected:
    // The hook captures this and bumps queuedSteps, so reporters made here share one counter as
    // well as one log and one queue. Without a device token the reporter stands for a signed-out
    // user.
    std::shared_ptr<DiagnosticsReporter> makeReporter(std::optional<QString> deviceToken = std::nullopt,
                                                      QString version = QStringLiteral("1.5.3"),
                                                      std::int64_t build = 67) {
        return DiagnosticsReporter::create({.client = nullptr,
                                            .deviceToken = std::move(deviceToken),
                                            .queuedHook = [this] { ++queuedSteps; },
                                            .appVersion = std::move(version),
                                            .buildNumber = build,
                                            .systemVersion = QStringLiteral("Test OS")},
                                           {.log = log, .queue = queue, .clock = &clock});
    }
    std::shared_ptr<ConnectionAttempt> begin() {
        return reporter->beginConnection({.nodeId = QStringLiteral("node-7"),
                                          .protocol = QStringLiteral("vless"),
                                          .routeMode = QStringLiteral("smart"),
                                          .transport = QStringLiteral("tcp"),
                                          .metadata = {{QStringLiteral("operation"), QStringLiteral("connect")}}});
    }
    // The queued payloads of one kind, oldest first.
    std::vector<Json> queued(const char *prefix) const {
        // The pattern has to match from the start of the file name, so "incident-" does not pick
        // up "app-incident-" files. Only the payload of each envelope is returned.
        std::vector<Json> payloads;
        const QDir dir(QDir(root.path()).filePath(QStringLiteral("queue")));
        for (const QString &name : dir.entryList({QString::fromLatin1(prefix) + u'*'}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            payloads.push_back(Json::parse(file.readAll().toStdString())["payload"]);
        }
        return payloads;
    }
    QStringList logLines() { return await(log->tail()); }

    QTemporaryDir root;
    tarvo::testing::FakeClock clock;
    // Declaration order matters from here on: log and queue are built from root and clock, and the
    // initializer of reporter calls makeReporter(), which reads log, queue and clock. Moving
    // reporter above them would use members that are not yet constructed.
    std::shared_ptr<AppDiagnosticLog> log = std::make_shared<AppDiagnosticLog>(root.path(), clock);
    std::shared_ptr<DiagnosticUploadQueue> queue =
        std::make_shared<DiagnosticUploadQueue>(QDir(root.path()).filePath(QStringLiteral("queue")), clock);
    int queuedSteps = 0;
    std::shared_ptr<DiagnosticsReporter> reporter = makeReporter(QStringLiteral("device-1"));
};

TEST_F(DiagnosticsReporterTest, ASucceededAttemptQueuesItsResultAndLogsEachStep) {
    const auto attempt = begin();
    EXPECT_TRUE(attempt->attemptId().startsWith(QLatin1String("attempt-")));
    clock.advance(250ms);
    attempt->markStage(QStringLiteral("core start"), QStringLiteral("pid 7"));
    clock.advance(750ms);
    const auto result = await(attempt->succeed());
    // The duration spans the whole attempt, 250 + 750 = 1000 ms, while the stage logged below
    // carries the 250 ms that had passed when it was marked.
    EXPECT_EQ(result.durationMs(), 1000);
    EXPECT_EQ(queuedSteps, 1);

    const auto results = queued("result-");
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0]["result"], "success");
    EXPECT_EQ(results[0]["transport"], "tcp");
    EXPECT_EQ(results[0]["metadata"], Json::parse(R"({"operation":"connect"})"));

    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    const QString id = attempt->attemptId();
    // The start of each line is left out of the match, but the metadata object is compared whole
    // and as text, so its key order is fixed too. For the stage line this also shows that "core
    // start" is logged as "core_start" and that the detail "pid 7" stays out of the log.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(R"("event":"connection_started","metadata":{"attemptId":"%1",)"
                                                 R"("nodeId":"node-7","protocol":"vless","transport":"tcp",)"
                                                 R"("routeMode":"smart"}})")
                                      .arg(id)))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(R"("event":"connection_stage","metadata":{"attemptId":"%1",)"
                                                 R"("stage":"core_start","status":"completed","elapsedMs":250}})")
                                      .arg(id)))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(R"("event":"connection_succeeded","metadata":{"attemptId":"%1",)"
                                                 R"("nodeId":"node-7","durationMs":1000}})")
                                      .arg(id)))
        << lines[2].toStdString();
}

TEST_F(DiagnosticsReporterTest, AnAttemptHasExactlyOneOutcome) {
    const auto attempt = begin();
    await(attempt->fail(std::nullopt, DiagnosticError(QStringLiteral("core exited")), QStringLiteral("core_exited"),
                        QStringLiteral("core_start")));
    // The exception has to come from the call itself, since nothing awaits the returned future
    // here. The expected message says that the connection attempt has already ended.
    try {
        (void)attempt->succeed();
        ADD_FAILURE() << "a second outcome was accepted";
    } catch (const StateException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("连接尝试已经结束"));
    }
    EXPECT_THROW((void)attempt->cancel(QStringLiteral("user")), StateException);
    const auto events = attempt->timeline().size();
    // Unlike a second outcome, a late stage does not throw; the timeline just keeps its size.
    attempt->markStage(QStringLiteral("late"));
    EXPECT_EQ(attempt->timeline().size(), events) << "stages after the outcome are ignored";
}

TEST_F(DiagnosticsReporterTest, AnInvalidStageStatusAppendsNothing) {
    const auto attempt = begin();
    // A bad status is refused with an exception before the timeline changes, while a blank stage
    // name is dropped silently. The size of 1 checked below covers both, because only " !! " may
    // leave an event.
    EXPECT_THROW(attempt->markStage(QStringLiteral("probe"), std::nullopt, QStringLiteral("skipped")),
                 ArgumentException);
    attempt->markStage(QStringLiteral(" !! "), std::nullopt);
    attempt->markStage(QStringLiteral("   "), std::nullopt);
    ASSERT_EQ(attempt->timeline().size(), 1U) << "a blank stage is ignored; \" !! \" becomes \"_\"";
    EXPECT_EQ(attempt->timeline()[0].fields().stage, QStringLiteral("_"));
}

TEST_F(DiagnosticsReporterTest, LongAttemptsAreClamped) {
    const auto attempt = begin();
    // 25 days are 2,160,000,000 ms, just above the 2^31 = 2,147,483,648 ms at which the elapsed
    // time of a stage is capped.
    clock.advance(std::chrono::hours(24 * 25));
    attempt->markStage(QStringLiteral("slow"));
    EXPECT_EQ(attempt->timeline().back().fields().elapsedMs, 2'147'483'648);
    const auto later = begin();
    // This attempt began after the 25 days had passed, so it is 8 days old, or 691,200,000 ms. The
    // duration of a result has a lower cap than a stage: 7 days, or 604,800,000 ms.
    clock.advance(std::chrono::hours(24 * 8));
    EXPECT_EQ(await(later->cancel(QStringLiteral("user"))).durationMs(), 604'800'000);
    const auto results = queued("result-");
    // Only the cancelled attempt is queued. The first one never got an outcome, and marking stages
    // writes no result record.
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0]["result"], "cancelled");
    EXPECT_EQ(results[0]["metadata"]["reason"], "user");
}

TEST_F(DiagnosticsReporterTest, AFailureCarriesTheNewestLinesOfBothLogs) {
    for (int i = 0; i < 300; ++i) {
        (void)log->info(QStringLiteral("recent"), {{QStringLiteral("n"), i}});
    }
    const QString logPath = QDir(root.path()).filePath(QStringLiteral("connection-1.log"));
    {
        // The inner scope closes the file, which flushes its buffer, before fail() reads it by
        // path.
        QFile file(logPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 500; ++i) {
            // Each line carries a password so that the checks below can show it is masked before
            // the tail goes into an incident.
            file.write("10:00:00 core line " + QByteArray::number(i) + " password=x\n");
        }
    }
    const auto attempt = begin();
    attempt->markStage(QStringLiteral("prepare"));
    clock.advance(2s);
    const auto incident = await(attempt->fail(logPath, DiagnosticError(QStringLiteral("no route\nat all")),
                                              QStringLiteral("route_missing"), QStringLiteral("tun_ready"),
                                              {{QStringLiteral("adapter"), QStringLiteral("tarvo")}}));
    ASSERT_EQ(incident.logTail().size(), 150);
    EXPECT_EQ(incident.logTail().first(), QStringLiteral("10:00:00 core line 201 password=[REDACTED]"));
    EXPECT_EQ(incident.logTail().last(), QStringLiteral("10:00:00 core line 350 password=[REDACTED]"));
    // fail() closes the timeline with an event of its own: the failure stage it was given, the
    // status "failed" and the error code. "prepare" is therefore not the last entry, although it
    // was the last stage marked.
    const auto &last = incident.timeline().back().fields();
    EXPECT_EQ(last.stage, QStringLiteral("tun_ready"));
    EXPECT_EQ(last.status, QStringLiteral("failed"));
    EXPECT_EQ(last.errorCode, QStringLiteral("route_missing"));

    const auto incidents = queued("incident-");
    ASSERT_EQ(incidents.size(), 1U);
    // The line break in the error text becomes a space, so the message stays on one line.
    EXPECT_EQ(incidents[0]["message"], "no route at all");
    // The metadata is merged from three sources: "operation" from begin(), "adapter" from the
    // fail() call, and the duration of 2000 ms that the reporter adds.
    EXPECT_EQ(incidents[0]["metadata"], Json::parse(R"({"operation":"connect","adapter":"tarvo","durationMs":2000})"));
    const auto results = queued("result-");
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0]["failureStage"], "tun_ready");
    EXPECT_EQ(results[0]["errorCode"], "route_missing");
    // A failure queues two records, an incident and a result, yet the hook runs once for the pair.
    EXPECT_EQ(queuedSteps, 1);
    // The log line is polled for, so the test does not depend on it being written by the time the
    // future of fail() completes.
    ASSERT_TRUE(spinUntil([&] { return logLines().last().contains(QLatin1String("connection_failed")); }));
}

TEST_F(DiagnosticsReporterTest, AppIncidentsFillTheirGaps) {
    // Each argument has a gap to fill: no token, a blank version and a negative build number. The
    // incident below adds a blank error code and a severity of "warning", which is recorded as
    // "error".
    const auto anonymous = makeReporter(std::nullopt, QStringLiteral("  "), -4);
    await(anonymous->recordAppIncident(DiagnosticError(QStringLiteral("boom")), QStringLiteral(" \n"),
                                       {{QStringLiteral("library"), QStringLiteral("qml")}},
                                       QStringLiteral("warning")));
    await(reporter->recordAppIncident(DiagnosticError(QStringLiteral("fatal boom")), QStringLiteral("zone_uncaught_error"),
                                      {}, QStringLiteral("fatal"), QStringLiteral("#0 main"),
                                      QStringLiteral("app-incident-given")));
    const auto incidents = queued("app-incident-");
    ASSERT_EQ(incidents.size(), 2U);
    // The clock never moves here, so both records have the same time and their file order is not
    // relied on. The incident id passed in explicitly tells them apart.
    const Json &first = incidents[0]["incidentId"] == "app-incident-given" ? incidents[1] : incidents[0];
    const Json &second = incidents[0]["incidentId"] == "app-incident-given" ? incidents[0] : incidents[1];
    EXPECT_EQ(first["errorCode"], "unknown_error");
    EXPECT_EQ(first["severity"], "error");
    EXPECT_EQ(first["appVersion"], "unknown");
    EXPECT_EQ(first["appBuildNumber"], 0);
    // The reporter without a token marks its incident as unverified. The one with "device-1" adds
    // no such key, so its metadata stays an empty object.
    EXPECT_EQ(first["metadata"], Json::parse(R"({"library":"qml","identityVerified":false})"));
    // An incident's tail includes its own "app_incident" log line. Both reporters write to the
    // same log, so the first incident carries one line and the second carries two.
    ASSERT_EQ(first["logTail"].size(), 1U);
    EXPECT_TRUE(first["logTail"][0].get<std::string>().find(R"("event":"app_incident")") != std::string::npos);
    EXPECT_EQ(second["severity"], "fatal");
    EXPECT_EQ(second["stackTrace"], "#0 main");
    EXPECT_EQ(second["metadata"], Json::object());
    EXPECT_EQ(second["logTail"].size(), 2U);
    EXPECT_EQ(queuedSteps, 2);
}

// Which upload failures end a walk (the server cannot take records now) and which only skip the
// record, and which of them count as a lost connection.
TEST(UploadWalkStopRule, EndsOnTransportFailuresRateLimitsAndServerErrors) {
    // Builds the error as an exception_ptr, the form the rule functions take. The status is left
    // empty for failures that came without an HTTP answer, such as "network_error".
    const auto control = [](const char *code, std::optional<int> status = std::nullopt) {
        return std::make_exception_ptr(ControlApiException(QString::fromLatin1(code), QStringLiteral("x"), status));
    };
    const auto http = [](http::HttpFailureKind kind) {
        return std::make_exception_ptr(http::HttpException(kind, QStringLiteral("x")));
    };
    // One row per kind of failure, with the two expected answers. In this table a transport
    // failure also ends the walk, but the reverse does not hold: 429, 500 and 503 end it although
    // the server was reached.
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool endsWalk;
        bool transport;
    };
    const Case cases[] = {
        {"no network", control("network_error"), true, true},
        {"time-out", control("timeout"), true, true},
        {"TLS", control("tls_error"), true, true},
        {"rate limited", control("rate_limited", 429), true, false},
        {"server error", control("internal_error", 500), true, false},
        {"unavailable", control("unavailable", 503), true, false},
        {"rejected record", control("invalid_input", 400), false, false},
        {"refused device", control("unauthorized", 401), false, false},
        {"broken receipt", control("invalid_diagnostic_receipt"), false, false},
        {"socket refused", http(http::HttpFailureKind::connectionRefused), true, true},
        {"TLS handshake", http(http::HttpFailureKind::tls), true, true},
        {"cancelled request", http(http::HttpFailureKind::cancelled), false, false},
        {"waited too long", std::make_exception_ptr(TimeoutException()), true, true},
        {"unreadable file", std::make_exception_ptr(std::runtime_error("unreadable")), false, false},
    };
    for (const Case &c : cases) {
        // The row name is printed on a mismatch, because the line number is the same for all rows.
        EXPECT_EQ(endsUploadWalk(c.error), c.endsWalk) << c.name;
        EXPECT_EQ(isTransportFailure(c.error), c.transport) << c.name;
    }
}

} // namespace
} // namespace tarvo::diagnostics
