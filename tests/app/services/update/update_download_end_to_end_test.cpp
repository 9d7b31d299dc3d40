// End to end with a real package: the build's own installation folder (the stage folder), zipped
// with the zip tool, published on the dev control server as a newer build than the installed one,
// found by the real service's check and fetched over HTTPS on 127.0.0.1.
#include "services/update/client_update_service.hpp"

#include "main/product_version.hpp"
#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "dev_control_server_process.hpp"
#include "engine/plugins/scoped_environment.hpp"
#include "base/errors/update_exceptions.hpp"
#include "platforms/package/installed_version.hpp"
#include "plugin_secure_store.hpp"
#include "progress_expectations.hpp"
#include "qt_app_fixture.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::update {
namespace {

using namespace std::chrono_literals;
using json::Json;
using plugins::test::ScopedEnvironment;

// The zip is built once per suite and shared through the static zipFolder, while each test gets
// its own control server, store, service and download folder. Member order matters: admin is built
// from server, and service is declared last so that it is destroyed before the objects above it.
class UpdateDownloadEndToEndTest : public testing::QtAppTest {
protected:
    // This hides the base function of the same name, so it has to call it; without that call no
    // QCoreApplication would exist for the event loop.
    static void SetUpTestSuite() {
        QtAppTest::SetUpTestSuite();
        zipFolder = new QTemporaryDir;
        QProcess zip;
        // Zipping "." from inside the stage folder makes the entry names relative to the
        // installation's root.
        zip.setWorkingDirectory(QStringLiteral(TARVO_STAGE_DIR));
        zip.start(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("-1"),
                                          zipPath(), QStringLiteral(".")});
        // waitForFinished also returns false when zip could not be started, so a machine without
        // the tool stops here too. The limit is five minutes.
        ASSERT_TRUE(zip.waitForFinished(300000)) << "zip did not finish";
        ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
    }
    // Deleting the QTemporaryDir also removes the folder and the zip in it.
    static void TearDownTestSuite() { delete zipFolder; }
    static QString zipPath() { return QDir(zipFolder->path()).filePath(QStringLiteral("Tarvo-9.9.9.zip")); }

    // The URL setting has to be in place before officialControlBaseUrl is called, because a
    // development build reads it from TARVO_DEV_CONTROL_URL at that moment. The body runs after
    // all members are built, so server can already give its URL and certificate file.
    UpdateDownloadEndToEndTest() {
        const ScopedEnvironment url("TARVO_DEV_CONTROL_URL", server.url().toStdString());
        const ScopedEnvironment ca("TARVO_DEV_CA_FILE", server.certificateFile().toStdString());
        const auto services = control::ControlApiClient::Services::standard();
        // The platform, architecture and channel are fixed values, so the check asks for the same
        // kind of package whatever machine runs the test.
        service = std::make_unique<ControlClientUpdateService>(
            control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()), services),
            QStringLiteral("windows"), QStringLiteral("x64"), QStringLiteral("stable"),
            InstallationIdStore(secureStore.store()), services.transports);
    }

    // Publishes the zip as the build after the installed one and checks as the installed release.
    ClientUpdateCheckResult publishAndCheck(Json serve, std::optional<std::string> sha256 = std::nullopt) {
        // The installed build number must be present, as it is dereferenced here and in the check.
        // With build 41 installed, the release is published as build 42.
        Json release{{"version", "9.9.9"}, {"buildNumber", *installed.buildNumber + 1},
                     {"packagePath", zipPath().toStdString()}, {"serve", std::move(serve)}};
        if (sha256) {
            release["sha256"] = *sha256;
        }
        // EXPECT is used because the ASSERT macros need a function returning void; a failed
        // publish is recorded and the check still runs.
        EXPECT_EQ(await(admin.call("POST", QStringLiteral("/_dev/releases"), release)).status, 201);
        return await(service->check(installed.version, *installed.buildNumber));
    }

    // After a download either path or code is filled. The vectors progress and ticksAtReports grow
    // together, so equal indexes belong to the same report.
    struct Outcome {
        std::optional<QString> path;
        QString code; // of the ClientUpdateException; "" when none
        std::vector<UpdateDownloadProgress> progress;
        std::vector<int> ticksAtReports; // of a timer on the event loop
    };

    // Spins the event loop until the download ends and turns a ClientUpdateException into its
    // code. Other exceptions, such as the one await throws on a time-out, pass through and fail
    // the test.
    Outcome download(const ClientUpdateCheckResult &offer, std::function<void(const UpdateDownloadProgress &)> watch = {},
                     UpdateCancellationToken token = {}) {
        Outcome outcome;
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        // The timer runs on the same loop that await spins, so ticks rises only while that loop is
        // free to turn.
        ticker.start(5);
        auto report = [&outcome, &ticks, watch](UpdateDownloadProgress progress) {
            outcome.progress.push_back(progress);
            outcome.ticksAtReports.push_back(ticks);
            // The report is stored before watch sees it, so a watch that cancels still leaves the
            // triggering report in the outcome.
            if (watch) {
                watch(progress);
            }
        };
        try {
            // A whole package can take longer than await's default of 10 seconds, hence the wider
            // limit.
            outcome.path = await(service->download(offer, std::move(token), folder.path(), report), 120s);
        } catch (const ClientUpdateException &e) {
            outcome.code = e.code();
        }
        return outcome;
    }

    // Hidden entries are listed as well, so a leftover whose name starts with a dot is also
    // noticed.
    [[nodiscard]] QStringList leftOnDisk() const {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static inline QTemporaryDir *zipFolder = nullptr;
    const app::ProductVersion installed = app::ProductVersion::parse(platforms::productVersionFileIn(QStringLiteral(TARVO_STAGE_DIR)));
    // Read anew for each test object, which is built after SetUpTestSuite has written the zip.
    const std::int64_t zipBytes = QFileInfo(zipPath()).size();
    testing::DevControlServerProcess server;
    testing::ControlServerClient admin{server};
    testing::PluginSecureStore secureStore;
    QTemporaryDir folder;
    std::unique_ptr<ControlClientUpdateService> service;
};

TEST_F(UpdateDownloadEndToEndTest, TheInstalledReleaseIsOfferedTheZipAndGetsItByteForByte) {
    // Checked first because publishAndCheck dereferences the build number.
    ASSERT_TRUE(installed.buildNumber.has_value());
    const auto offer = publishAndCheck(Json::object());
    ASSERT_TRUE(offer.updateAvailable);
    EXPECT_EQ(offer.version, QStringLiteral("9.9.9"));
    ASSERT_TRUE(offer.artifact.has_value());
    EXPECT_EQ(offer.artifact->size, zipBytes);

    const Outcome outcome = download(offer);
    // Stops the test on a failed download, since the path is dereferenced below.
    ASSERT_EQ(outcome.code, QString());
    EXPECT_EQ(outcome.path, folder.path() + QDir::separator() + QStringLiteral("Tarvo-9.9.9.zip"));
    QFile zip(zipPath());
    QFile fetched(*outcome.path);
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly) && fetched.open(QIODevice::ReadOnly));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both packages.
    EXPECT_TRUE(zip.readAll() == fetched.readAll()) << "the fetched package differs from the zip";
    expectProgressRisingTo(outcome.progress, zipBytes);
    EXPECT_EQ(leftOnDisk(), QStringList{QStringLiteral("Tarvo-9.9.9.zip")});
}

TEST_F(UpdateDownloadEndToEndTest, ServedSlowlyItCompletesWhileTheEventLoopKeepsTurning) {
    constexpr int kChunks = 12;
    // Adding 1 after the division keeps the count from passing kChunks: 1200 bytes would give
    // chunks of 101, eleven full ones and a last one of 89.
    const auto offer = publishAndCheck(Json{{"chunkBytes", zipBytes / kChunks + 1}, {"pauseMs", 40}});
    const Outcome outcome = download(offer);
    ASSERT_EQ(outcome.code, QString());
    // One chunk may arrive in several reads, so there can be more reports than chunks.
    ASSERT_GE(outcome.progress.size(), static_cast<std::size_t>(kChunks));
    EXPECT_EQ(outcome.progress.back().receivedBytes, zipBytes);
    // The loop is free while the server pauses: the 5 ms timer fires in each of the pauses at least.
    EXPECT_GE(outcome.ticksAtReports.back() - outcome.ticksAtReports.front(), kChunks - 1);
}

// The three cases share one fixture and one download folder, so each must leave the folder empty
// for the next one's check to mean anything.
TEST_F(UpdateDownloadEndToEndTest, AWrongDigestADropAndACancelLeaveNothing) {
    {
        SCOPED_TRACE("wrong digest");
        // The digest has the length of a SHA-256 in hex but does not match the zip. The mismatch
        // shows only once all bytes are in, which the last report confirms.
        const Outcome outcome = download(publishAndCheck(Json::object(), std::string(64, 'e')));
        EXPECT_EQ(outcome.code, QStringLiteral("checksum_mismatch"));
        ASSERT_FALSE(outcome.progress.empty());
        EXPECT_EQ(outcome.progress.back().receivedBytes, zipBytes);
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
    {
        SCOPED_TRACE("dropped midway");
        const Outcome outcome = download(publishAndCheck(Json{{"dropAfterBytes", zipBytes / 2}}));
        EXPECT_EQ(outcome.code, QStringLiteral("network"));
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
    {
        SCOPED_TRACE("cancelled midway");
        // The watch and the download hold copies of this token, so the case relies on a cancel
        // through one copy reaching the other.
        UpdateCancellationToken token;
        const auto half = zipBytes / 2;
        const Outcome outcome = download(
            publishAndCheck(Json{{"chunkBytes", 1 << 20}}),
            [token, half](const UpdateDownloadProgress &progress) {
                if (progress.receivedBytes >= half) {
                    token.cancel();
                }
            },
            token);
        EXPECT_EQ(outcome.code, QStringLiteral("cancelled"));
        ASSERT_FALSE(outcome.progress.empty());
        // A last report below the full size shows that the transfer stopped early instead of being
        // discarded after completion.
        EXPECT_LT(outcome.progress.back().receivedBytes, zipBytes);
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
}

} // namespace
} // namespace tarvo::update
