// Uploads of the diagnostics runtime through the application's control client to the real dev
// control server over HTTPS, with a certificate made for the test and trusted as the
// development build's extra CA file.
#include "services/diagnostics/diagnostics_runtime.hpp"

#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "dev_control_server_process.hpp"
#include "engine/plugins/scoped_environment.hpp"
#include "qt_app_fixture.hpp"
#include "base/testing/fake_clock.hpp"
#include "base/testing/fixed_random.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using diagnostics::DiagnosticError;
using json::Json;
using plugins::test::ScopedEnvironment;
using tarvo::testing::DevControlServerProcess;

// Each test gets its own server process, temporary folder and runtime. A test records something,
// reads its id from the queue file while that still exists, spins until the folder is empty, and
// then compares the id with the one in the server's log.
class DiagnosticsDevServerTest : public testing::QtAppTest {
protected:
    // The application's client for the server, as a development build makes it from its settings.
    std::shared_ptr<control::ControlApiClient> applicationClient() const {
        // Both guards live until the function returns, so the base URL lookup and the client's
        // creation run with these variables set. The server must still exist at this point, since
        // its address and certificate path are read here.
        const ScopedEnvironment url("TARVO_DEV_CONTROL_URL", server->url().toStdString());
        const ScopedEnvironment ca("TARVO_DEV_CA_FILE", server->certificateFile().toStdString());
        return control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()),
                                                 control::ControlApiClient::Services::standard());
    }
    // This has to name the folder the runtime uses under root. Listing a wrong or missing folder
    // gives an empty list, which would look like a finished upload.
    QString queueFolder() const { return QDir(root.path()).filePath(QStringLiteral("queue")); }
    QStringList queuedFiles() const {
        return QDir(queueFolder()).entryList({QStringLiteral("*.json")}, QDir::Files);
    }
    QString queuedId(const QString &name, const char *idKey) const {
        QFile file(QDir(queueFolder()).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromStdString(json::parse(file.readAll().toStdString())["payload"][idKey].get<std::string>());
    }
    void recordIncident() {
        // The await covers storing the record, not uploading it, so a test can still find the file
        // straight afterwards.
        await(runtime->recordAppIncident(67, QStringLiteral("1.5.3"), DiagnosticError(QStringLiteral("update broke")),
                                         QStringLiteral("update_failed"), {}));
    }
    // A device token of the demo member for this test's device.
    QString deviceToken() {
        // Signs in first, then registers the device with the access token from that reply. A field
        // absent from either reply becomes an empty string, so a failed step shows up later as an
        // unusable token.
        tarvo::testing::ControlServerClient plain(*server);
        const auto login = await(plain.call("POST", QStringLiteral("/api/v1/login"),
                                            Json{{"username", "demo"}, {"password", "demo-member-pass"}}));
        const QString access = QString::fromStdString(login.json().value("accessToken", std::string()));
        const Json device = {{"clientIdentifier", "diagnostics-pc"}, {"name", "Test PC"}, {"platform", "windows"},
                             {"systemVersion", "Windows 11"}, {"appVersion", "1.5.3"}, {"model", "Desktop"},
                             {"publicKey", ""}};
        const auto registered = await(plain.call("POST", QStringLiteral("/api/v1/devices"), device, access));
        return QString::fromStdString(registered.json().value("deviceToken", std::string()));
    }

    QTemporaryDir root;
    tarvo::testing::FakeClock clock;
    tarvo::testing::FixedRandom random;
    // Held by pointer so that a test can stop the server with reset and later put another in its
    // place.
    std::unique_ptr<DevControlServerProcess> server = std::make_unique<DevControlServerProcess>();
    // Declared last because its initializer uses root, clock and random, which must already be
    // constructed.
    std::shared_ptr<DiagnosticsRuntime> runtime =
        DiagnosticsRuntime::fromDirectory(root.path(), QStringLiteral("Test OS 1.0"), clock, random);
};

TEST_F(DiagnosticsDevServerTest, AQueuedRecordIsUploadedWithItsReceiptAndLeavesTheDisk) {
    runtime->startUploads(67, QStringLiteral("1.5.3"), applicationClient());
    // Lets a flush of the still empty queue finish first, so the upload seen later results from
    // recording the incident.
    await(runtime->flush());
    recordIncident();
    const QStringList queued = queuedFiles();
    ASSERT_EQ(queued.size(), 1);
    // The id has to be read before spinning the event loop, because the file disappears once the
    // upload succeeds.
    const QString id = queuedId(queued.first(), "incidentId");
    ASSERT_TRUE(spinUntil([&] { return queuedFiles().isEmpty(); })) << queuedFiles().join(u' ').toStdString();
    EXPECT_EQ(server->waitForLog(QStringLiteral("diagnostics app_incident (\\S+) accepted")), id);
    EXPECT_FALSE(runtime->hasPendingRetry());
}

// A signed-in session's failed connection reaches the server as a result and an incident, both
// with the device token.
TEST_F(DiagnosticsDevServerTest, ASessionUploadsItsFailedAttemptWithTheDeviceToken) {
    runtime->startUploads(67, QStringLiteral("1.5.3"), applicationClient());
    await(runtime->flush());
    const auto reporter = runtime->createReporter(67, QStringLiteral("1.5.3"), applicationClient(), deviceToken());
    const auto attempt =
        reporter->beginConnection({.nodeId = QStringLiteral("node-1"), .protocol = QStringLiteral("vless")});
    attempt->markStage(QStringLiteral("lease"));
    // One failed attempt produces two records: the returned incident with its own id, and a
    // connection result identified by the attempt's id. The log checks below match each against
    // its own kind.
    const auto incident = await(attempt->fail(std::nullopt, DiagnosticError(QStringLiteral("core exited")),
                                              QStringLiteral("core_start_failed"), QStringLiteral("core_start")));
    ASSERT_TRUE(spinUntil([&] { return queuedFiles().isEmpty(); })) << queuedFiles().join(u' ').toStdString();
    EXPECT_EQ(server->waitForLog(QStringLiteral("diagnostics incident (\\S+) accepted")).toStdString(),
              incident.toJson()["incidentId"].get<std::string>());
    EXPECT_EQ(server->waitForLog(QStringLiteral("diagnostics connection_result (\\S+) accepted")), attempt->attemptId());
}

// The server is down: the record stays on disk and the retry uploads it once the server is back.
TEST_F(DiagnosticsDevServerTest, ARecordIsKeptWhileTheServerIsDownAndUploadedByARetry) {
    // Created before the server is stopped, since applicationClient reads the address and
    // certificate path from it.
    const auto client = applicationClient();
    // Takes the text after the last colon, so an address ending in :8443 yields 8443.
    const QString port = server->url().section(u':', -1);
    server.reset();

    runtime->startUploads(67, QStringLiteral("1.5.3"), client);
    await(runtime->flush());
    recordIncident();
    ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry(); }));
    const QStringList kept = queuedFiles();
    ASSERT_EQ(kept.size(), 1);
    const QString id = queuedId(kept.first(), "incidentId");
    // The delay has already doubled from 5 s to 10 s for the next failure, while the retry now
    // pending was scheduled with the earlier 5 s.
    EXPECT_EQ(runtime->currentRetryDelay(), 10s);

    // The client keeps the address it was created with, so the new server has to listen on the
    // same port to be reached.
    server = std::make_unique<DevControlServerProcess>(DevControlServerProcess::Options{
        .tls = true, .listen = QStringLiteral("127.0.0.1:") + port, .seedFile = {}});
    // Five seconds of fake time are enough to make the pending retry due; no real waiting is
    // involved.
    clock.advance(5s);
    ASSERT_TRUE(spinUntil([&] { return queuedFiles().isEmpty(); })) << "the retry did not upload the record";
    await(runtime->flush()); // joins the retry's flush, which ends once it has counted the queue
    EXPECT_EQ(server->waitForLog(QStringLiteral("diagnostics app_incident (\\S+) accepted")), id);
    EXPECT_FALSE(runtime->hasPendingRetry());
    // A successful upload resets the delay to its starting value.
    EXPECT_EQ(runtime->currentRetryDelay(), 5s);
}

} // namespace
} // namespace tarvo::platforms
