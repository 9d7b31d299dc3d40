/*
 * Exercises DiagnosticsRuntime over a real queue folder, with a fake clock, fixed random bytes and
 * a fake upload client that notes each call and can refuse or hold it. Records are queued first
 * and then sent by a walk through the folder; a walk that leaves records it may send arms a retry
 * on the fake clock. Signed out, only app incidents are sent, and createReporter() with a device
 * token opens the way for the other kinds. Walks run asynchronously, so the tests poll with
 * spinUntil before they move the clock or compare exact counts.
 */
#include "services/diagnostics/diagnostics_runtime.hpp"

#include "base/async/spawn.hpp"
#include "services/diagnostics/diagnostic_io.hpp"
#include "base/errors/control_api_exception.hpp"
#include "fake_uploads.hpp"
#include "qt_app_fixture.hpp"
#include "base/random/secure_random.hpp"
#include "base/testing/fake_clock.hpp"
#include "base/testing/fixed_random.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using diagnostics::DiagnosticError;
using json::Json;
using tarvo::testing::FakeUploads;

// Makes the error that a FakeUploads answer returns to refuse a call. An answer of nullptr lets
// the upload succeed.
std::exception_ptr controlError(const char *code, std::optional<int> status = std::nullopt) {
    return std::make_exception_ptr(ControlApiException(QString::fromLatin1(code), QStringLiteral("failed"), status));
}

// Only endpoint and code vary, since those two decide how the runtime words and records a failure.
// The other fields are fixed, so that the full log line can be compared as text.
control::ControlRequestFailure requestFailure(const char *endpoint, const char *code) {
    return {
        .method = QStringLiteral("POST"),
        .endpoint = QString::fromLatin1(endpoint),
        .exception = ControlApiException(QString::fromLatin1(code), QStringLiteral("failed")),
        .durationMs = 120,
        .failureStage = QStringLiteral("connect"),
        .targetHost = QStringLiteral("control.example"),
        .transportErrorType = QStringLiteral("HttpException"),
        .systemErrorCode = 111,
        .reportedUsername = QStringLiteral("bob"),
    };
}

// The fixture puts one runtime on a temporary folder. Clock and random source are declared before
// the runtime because they are passed to it, and so they also outlive it. Uploads do not begin by
// themselves: a test calls start() or createReporter().
class DiagnosticsRuntimeTest : public testing::QtAppTest {
protected:
    QString queueFolder() const { return QDir(root.path()).filePath(QStringLiteral("queue")); }
    // Counts what is on disk, so a record whose upload is still under way is included until its
    // file is removed.
    int queuedFiles() const {
        return static_cast<int>(QDir(queueFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).size());
    }
    // A queue file as an earlier run left it.
    void placeRecord(const QString &name, const char *kind, Json payload) const {
        // The queue folder may not exist yet, because this can run before the runtime has written
        // anything.
        QDir().mkpath(queueFolder());
        QFile file(QDir(queueFolder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const Json envelope = {{"schemaVersion", 1}, {"kind", kind}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                               {"payload", std::move(payload)}};
        file.write(QByteArray::fromStdString(envelope.dump()));
    }
    // Leaves the two record kinds that are sent only with a device session.
    void placeResultAndIncident() const {
        placeRecord(QStringLiteral("result-1-0.json"), "connection_result", {{"attemptId", "attempt-1"}});
        placeRecord(QStringLiteral("incident-1-0.json"), "incident", {{"incidentId", "incident-1"}});
    }
    // Waits until the record is queued, not until it is uploaded. Once uploads have started,
    // recording also sets off a walk without a call to flush().
    void recordIncident(const char *code = "update_failed") {
        await(runtime->recordAppIncident(67, QStringLiteral("1.5.3"), DiagnosticError(QStringLiteral("it broke")),
                                         QString::fromLatin1(code), {}));
    }
    // Starts background uploads and waits for their first walk. The worker thread is held until
    // this wait has joined that walk: a walk whose file work all finishes before it is awaited
    // runs to its end at once, and the wait would then start a second one.
    void start() {
        // The semaphore starts at zero, so the pool task blocks until release(). flush() has to be
        // called before that, or the first walk could be over already and flush() would begin
        // another.
        QSemaphore held;
        diagnostics::io::workerPool().start([&held] { held.acquire(); });
        runtime->startUploads(67, QStringLiteral("1.5.3"), uploads);
        auto firstWalk = runtime->flush();
        held.release();
        await(std::move(firstWalk));
    }
    // Waits for at least this many calls. A test that needs an exact number has to compare it
    // separately once the walk has ended.
    void waitForCalls(std::size_t count) { ASSERT_TRUE(spinUntil([&] { return uploads->calls.size() >= count; })); }
    void waitForRetry() { ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry(); })); }

    QTemporaryDir root;
    tarvo::testing::FakeClock clock;
    tarvo::testing::FixedRandom random;
    std::shared_ptr<DiagnosticsRuntime> runtime =
        DiagnosticsRuntime::fromDirectory(root.path(), QStringLiteral("Test OS 1.0"), clock, random);
    std::shared_ptr<FakeUploads> uploads = std::make_shared<FakeUploads>();
};

TEST_F(DiagnosticsRuntimeTest, SignedOutOnlyAppIncidentsGoAndThroughThePublicPath) {
    placeResultAndIncident();
    start();
    recordIncident();
    waitForCalls(1);
    ASSERT_TRUE(spinUntil([&] { return queuedFiles() == 2; }));
    // Three records were queued and one was sent. The result and the connection incident stay
    // behind as the two files counted above.
    EXPECT_EQ(uploads->routes(), std::vector<QString>{QStringLiteral("public")});
    const Json &payload = uploads->calls[0].payload;
    EXPECT_EQ(payload["metadata"]["identityVerified"], false);
    EXPECT_EQ(payload["errorCode"], "update_failed");
    // FixedRandom turns the 24-digit run tag into "ab" twelve times, which makes that part of the
    // id predictable. The first part is matched only as hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^app-incident-[0-9a-f]+-(ab){12}-0$"))
                    .match(QString::fromStdString(payload["incidentId"].get<std::string>()))
                    .hasMatch())
        << payload["incidentId"];
    await(runtime->flush());
    EXPECT_FALSE(runtime->hasPendingRetry()) << "the retry counts app incidents only";
}

TEST_F(DiagnosticsRuntimeTest, ASessionUploadsEveryKindWithItsDeviceToken) {
    placeResultAndIncident();
    // The returned reporter is not kept; the call matters because it gives the runtime a session.
    // The spaces around the token are there to show that it is trimmed before use.
    runtime->createReporter(67, QStringLiteral("1.5.3"), uploads, QStringLiteral(" device-1 "));
    recordIncident();
    await(runtime->flush());
    ASSERT_TRUE(spinUntil([&] { return queuedFiles() == 0; }));
    // The order goes by kind and not by age: the app incident was recorded last but is sent before
    // the older result.
    EXPECT_EQ(uploads->routes(),
              (std::vector<QString>{QStringLiteral("incident"), QStringLiteral("app"), QStringLiteral("result")}));
    for (const auto &call : uploads->calls) {
        EXPECT_EQ(call.deviceToken, QStringLiteral("device-1"));
    }
    // Index 1 is the app incident in the order checked above. Sent with a device token, it lacks
    // the unverified mark it gets when signed out.
    EXPECT_FALSE(uploads->calls[1].payload["metadata"].contains("identityVerified"));
}

TEST_F(DiagnosticsRuntimeTest, RefusedDeviceAuthenticationFallsBackToThePublicPath) {
    struct Case {
        int status;
        bool publicUpload;
        int remaining;
    };
    // With 401 and 403 the device is refused but the record may still go out publicly, so nothing
    // remains. With 400 the record itself is rejected, so the public path is not tried and the
    // file stays.
    for (const Case &c : {Case{401, true, 0}, Case{403, true, 0}, Case{400, false, 1}}) {
        // One runtime serves all three rounds, so each starts with an empty folder and a client of
        // its own. Otherwise files or calls of one round would count in the next.
        QDir(queueFolder()).removeRecursively();
        auto client = std::make_shared<FakeUploads>();
        client->answer = [status = c.status](const FakeUploads::Call &call) {
            return call.route == QLatin1String("app") ? controlError("unauthorized", status) : nullptr;
        };
        runtime->createReporter(67, QStringLiteral("1.5.3"), client, QStringLiteral("device-1"));
        recordIncident();
        await(runtime->flush());
        const auto routes = client->routes();
        ASSERT_FALSE(routes.empty());
        // Only the first route and the number of public calls are checked, so repeated tries on
        // the app route do not matter.
        EXPECT_EQ(routes.front(), QStringLiteral("app")) << c.status;
        EXPECT_EQ(std::count(routes.begin(), routes.end(), QStringLiteral("public")), c.publicUpload ? 1 : 0)
            << c.status;
        EXPECT_EQ(queuedFiles(), c.remaining) << c.status;
    }
}

TEST_F(DiagnosticsRuntimeTest, TransportFailuresStopTheWalkAndRetriesDoubleTo300Seconds) {
    uploads->answer = [](const FakeUploads::Call &) { return controlError("network_error"); };
    recordIncident("first");
    recordIncident("second");
    start();
    // Two records are waiting, but the first failed call ends the walk before the second is tried.
    ASSERT_EQ(uploads->calls.size(), 1U);
    // Each delay doubles the one before it. After 160 s the next would be 320 s, which is cut to
    // 300 s, and the repeated 300 shows that it stays there.
    for (const auto seconds : {5, 10, 20, 40, 80, 160, 300, 300}) {
        waitForRetry();
        // The count is read only when a retry is pending, because the previous walk is over then
        // and cannot add another call.
        const std::size_t before = uploads->calls.size();
        // Stopping 1 ms short and then adding that 1 ms pins the retry to its exact delay.
        clock.advance(std::chrono::seconds(seconds) - 1ms);
        EXPECT_EQ(uploads->calls.size(), before) << seconds;
        clock.advance(1ms);
        waitForCalls(before + 1);
        ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry(); })) << seconds;
        EXPECT_EQ(uploads->calls.size(), before + 1) << "a transport failure ends the walk";
    }
    EXPECT_EQ(queuedFiles(), 2);
}

TEST_F(DiagnosticsRuntimeTest, ARejectedRecordIsSkippedAndTheRestUploaded) {
    placeRecord(QStringLiteral("incident-1-0.json"), "incident", {{"incidentId", "bad"}});
    placeRecord(QStringLiteral("incident-2-0.json"), "incident", {{"incidentId", "good"}});
    uploads->answer = [](const FakeUploads::Call &call) {
        return call.payload["incidentId"] == "bad" ? controlError("invalid_input", 400) : nullptr;
    };
    // This first walk is signed out and sends neither record. They are tried only after
    // createReporter() supplies a token.
    start();
    runtime->createReporter(67, QStringLiteral("1.5.3"), uploads, QStringLiteral("device-1"));
    await(runtime->flush());
    EXPECT_EQ(uploads->calls.size(), 2U);
    EXPECT_EQ(queuedFiles(), 1);
    waitForRetry();
    // currentRetryDelay() gives the delay after the pending one: the retry now waiting is due in 5
    // s, so the value has already doubled to 10 s.
    EXPECT_EQ(runtime->currentRetryDelay(), 10s);
}

TEST_F(DiagnosticsRuntimeTest, NetworkNoticesRestartOnlyWalksThatCouldNotReachTheServer) {
    uploads->answer = [](const FakeUploads::Call &) { return controlError("timeout"); };
    recordIncident();
    start();
    waitForRetry();
    // Two failures so far: the first armed 5 s, and this advance fires it. The second arms 10 s
    // and leaves 20 s as the next delay.
    clock.advance(5s);
    waitForRetry();
    ASSERT_EQ(runtime->currentRetryDelay(), 20s);
    const std::size_t before = uploads->calls.size();

    // The notices come without a pause, so the runtime has to fold them into one flush. That flush
    // also resets the delays: its failure arms 5 s and leaves 10 s as the next.
    for (int i = 0; i < 5; ++i) {
        runtime->notifyNetworkAvailable();
    }
    waitForCalls(before + 1);
    waitForRetry();
    EXPECT_EQ(uploads->calls.size(), before + 1) << "one flush for a burst of notices";
    EXPECT_EQ(runtime->currentRetryDelay(), 10s) << "the delay started again at 5 s";

    // Only 4 s have passed since the notice that was accepted, so this one is dropped. Had it
    // worked, the pending retry would have been replaced and the call would not have come from the
    // timer.
    clock.advance(4s);
    runtime->notifyNetworkAvailable();
    clock.advance(1s); // the retry timer of 5 s fires, the notice had no effect
    waitForCalls(before + 2);
    waitForRetry();
    // Now 6 s have passed since the accepted notice, so another one restarts the walk at once,
    // ahead of the pending retry.
    clock.advance(1s);
    runtime->notifyNetworkAvailable();
    waitForCalls(before + 3);
    waitForRetry();

    // Once the server answers and rejects the record, notices no longer restart the walk.
    uploads->answer = [](const FakeUploads::Call &) { return controlError("invalid_input", 400); };
    waitForRetry();
    // The value is 10 s while the pending retry is due in 5 s, so this advance is sure to fire it.
    // The next retry is armed only after the walk has run, so a single call follows.
    clock.advance(runtime->currentRetryDelay());
    ASSERT_TRUE(spinUntil([&] { return uploads->calls.size() == before + 4 && runtime->hasPendingRetry(); }));
    // 10 s have passed since the last accepted notice, more than the 6 s that were enough before.
    // The notice is ignored here because the last walk reached the server.
    runtime->notifyNetworkAvailable();
    EXPECT_TRUE(runtime->hasPendingRetry()) << "a flush would have cancelled the waiting retry";
    EXPECT_EQ(uploads->calls.size(), before + 4);
}

TEST_F(DiagnosticsRuntimeTest, AFailureIsRecordedWhileASlowWalkRuns) {
    async::Promise<void> release;
    uploads->hold = release.future();
    start();
    recordIncident();
    waitForCalls(1); // the walk is held inside its upload
    // This await would not return if recording had to wait for the held walk, which cannot finish
    // before release.complete() below.
    await(runtime->recordControlRequestFailure(requestFailure("/api/v1/login", "network_error")));
    // The first record still counts, because its upload has not been confirmed.
    EXPECT_EQ(queuedFiles(), 2);
    EXPECT_EQ(uploads->calls.size(), 1U);
    release.complete();
    ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry(); }));
    // Whatever the released walk left behind goes out with the 5 s retry.
    clock.advance(5s);
    ASSERT_TRUE(spinUntil([&] { return queuedFiles() == 0; }));
}

TEST_F(DiagnosticsRuntimeTest, ControlRequestFailuresAreLoggedAndRecorded) {
    const auto incidents = [&] { return queuedFiles(); };
    await(runtime->recordControlRequestFailure(requestFailure("/api/v1/support/messages", "network_error")));
    // The same endpoint and code within a minute add no second incident. A different code does,
    // and so does the same code once exactly 60 s have passed.
    await(runtime->recordControlRequestFailure(requestFailure("/api/v1/support/messages", "network_error")));
    EXPECT_EQ(incidents(), 1) << "one support incident per key and minute";
    await(runtime->recordControlRequestFailure(requestFailure("/api/v1/support/messages", "timeout")));
    EXPECT_EQ(incidents(), 2);
    clock.advance(60s);
    await(runtime->recordControlRequestFailure(requestFailure("/api/v1/support/messages", "network_error")));
    EXPECT_EQ(incidents(), 3);
    await(runtime->recordControlRequestFailure(requestFailure("/api/v1/login", "invalid_credentials")));
    await(runtime->recordControlRequestFailure(requestFailure("/api/v1/login", "invalid_credentials")));
    EXPECT_EQ(incidents(), 5) << "every failed sign-in is recorded";

    const QStringList tail = await(runtime->log().tail());
    const auto warnings = tail.filter(QStringLiteral("\"control_request_failed\""));
    // Four support failures and two sign-in failures give six warnings, so the repeat that queued
    // no incident is still logged.
    ASSERT_EQ(warnings.size(), 6);
    EXPECT_TRUE(warnings.first().endsWith(
        QStringLiteral(R"("level":"warn","event":"control_request_failed","error":"客服请求失败（network_error）",)"
                       R"("metadata":{"operation":"support","method":"POST","endpoint":"/api/v1/support/messages",)"
                       R"("reason":"network_error","failureStage":"connect","targetHost":"control.example",)"
                       R"("transportErrorType":"HttpException","systemErrorCode":111,"httpStatus":null,)"
                       R"("durationMs":120,"reportedUsername":"bob","reportedUsernameVerified":false}})")))
        << warnings.first().toStdString();
    EXPECT_TRUE(warnings.last().contains(QStringLiteral("登录请求失败（invalid_credentials）")));
    // Each failed sign-in also writes a "login_failed" event beside its "control_request_failed"
    // warning.
    EXPECT_EQ(tail.filter(QStringLiteral("\"login_failed\"")).size(), 2);
}

TEST_F(DiagnosticsRuntimeTest, NothingIsUploadedOrRetriedAfterDisposal) {
    uploads->answer = [](const FakeUploads::Call &) { return controlError("network_error"); };
    start();
    recordIncident();
    waitForRetry();
    runtime->dispose();
    EXPECT_FALSE(runtime->hasPendingRetry());
    const std::size_t before = uploads->calls.size();
    // After dispose() recording still writes to the queue and flush() still completes, but neither
    // of them reaches the client.
    recordIncident();
    await(runtime->flush());
    runtime->notifyNetworkAvailable();
    EXPECT_EQ(uploads->calls.size(), before);
    EXPECT_EQ(queuedFiles(), 2) << "records are still queued";
}

// The runtime goes while a walk waits for the server and records are still being written; the
// work in flight ends on its own and the next runtime finds a usable queue.
TEST_F(DiagnosticsRuntimeTest, ARuntimeDestroyedMidWalkLeavesItsSuccessorAWorkingQueue) {
    async::Promise<void> release;
    uploads->hold = release.future();
    start();
    recordIncident();
    waitForCalls(1);
    // These ten recordings are started and not awaited, so they can still be running when the
    // runtime is destroyed below.
    for (int i = 0; i < 5; ++i) {
        async::spawn(runtime->recordAppIncident(67, QStringLiteral("1.5.3"), DiagnosticError(QStringLiteral("late")),
                                                QStringLiteral("late_failure"), {}));
        async::spawn(runtime->recordControlRequestFailure(requestFailure("/api/v1/login", "timeout")));
    }
    runtime->dispose();
    runtime.reset();

    // The successor opens the same folder before the held upload is released, so the old walk ends
    // while the new runtime already exists.
    runtime = DiagnosticsRuntime::fromDirectory(root.path(), QStringLiteral("Test OS 1.0"), clock, random);
    const auto successor = std::make_shared<FakeUploads>();
    release.complete();
    // Eleven records were made: one inside the held upload and ten spawned. Once released, the old
    // walk finishes the first, and ten are left for the successor.
    ASSERT_TRUE(spinUntil([&] { return queuedFiles() == 10; })) << queuedFiles();
    runtime->startUploads(67, QStringLiteral("1.5.3"), successor);
    ASSERT_TRUE(spinUntil([&] { return queuedFiles() == 0; })) << queuedFiles();
    EXPECT_EQ(successor->calls.size(), 10U);
}

TEST_F(DiagnosticsRuntimeTest, InitializeCreatesTheFolderInTheApplicationSupportFolder) {
    // The variable belongs to the whole process, so its value is saved here and put back at the
    // end for the tests that follow.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    const auto created = await(DiagnosticsRuntime::initialize(clock, random));
    const QString folder = QDir(root.path()).filePath(QStringLiteral("Tarvo/diagnostics"));
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_FALSE(created->systemVersion().isEmpty());
    EXPECT_EQ(created->platform(), QStringLiteral("windows"));
    await(created->log().info(QStringLiteral("app_started")));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("app-current.log"))));

    // Points the data folder at the log file just written. No directory can be created below a
    // regular file, so initialize() has to fail.
    qputenv("XDG_DATA_HOME", QDir(root.path()).filePath(QStringLiteral("Tarvo/diagnostics/app-current.log")).toUtf8());
    EXPECT_THROW(await(DiagnosticsRuntime::initialize(clock, random)), StateException) << "a file stands in the way";
    // A null value means that the variable was not set, so it is removed again and not left behind
    // as an empty string.
    if (previous.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", previous);
    }
}

TEST(DiagnosticsRuntimeIds, EachRunDrawsItsOwnTag) {
    QTemporaryDir root;
    tarvo::testing::FakeClock clock;
    // A real random source is needed, because FixedRandom would give both runs the same tag.
    SecureRandom random;
    const auto first = DiagnosticsRuntime::fromDirectory(root.path(), QString(), clock, random);
    const auto second = DiagnosticsRuntime::fromDirectory(root.path(), QString(), clock, random);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(first->runTag()).hasMatch());
    EXPECT_NE(first->runTag(), second->runTag());
}

} // namespace
} // namespace tarvo::platforms
