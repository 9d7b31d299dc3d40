// The shell's in-app update for real on loopback: the check through the dev control server over
// HTTPS, the download with its progress, the package check and staging beside an installation
// folder of the test's own, the stop of the running connection and a hand-over to an update
// helper that fails — after which the old connection comes back under a new lease and carries
// traffic again.
#include "shell_road.hpp"

#include "control_server_client.hpp"
#include "engine/plugins/scoped_environment.hpp"
#include "base/errors/app_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "release_archives.hpp"
#include "base/testing/fake_clock.hpp"

#include "main/shell/platform_shell_services.hpp"
#include "platforms/update/windows_update_installer.hpp"

#include <tarvo/update/handover_contract.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;
using json::Json;
using plugins::test::ScopedEnvironment;
using update::ClientUpdateCheckResult;

QString text(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

// Plays the user at the update dialogs: installs, agrees to the disconnect, and keeps what the
// download overlay showed.
class AgreeingUpdateViews final : public app::UpdateViews {
public:
    QCoro::Task<bool> prompt(app::UpdatePrompt &prompt) override {
        prompts.append(prompt.title());
        co_return true;
    }
    QCoro::Task<bool> confirm(ui::ConfirmationRequest request) override {
        confirmations.append(request.title);
        co_return true;
    }
    async::Future<void> showOverlay(app::UpdateProgressOverlay &overlay) override {
        ++overlaysShown;
        QObject::connect(&overlay, &app::UpdateProgressOverlay::progressChanged, &overlay, [this, &overlay] {
            if (overlay.determinate()) {
                fractions.push_back(overlay.fraction());
            }
        });
        return _shown.emplace().future();
    }
    void hideOverlay(app::UpdateProgressOverlay &) override {
        ++overlaysHidden;
        if (auto shown = std::exchange(_shown, std::nullopt)) {
            shown->complete();
        }
    }

    QStringList prompts;
    QStringList confirmations;
    int overlaysShown = 0;
    int overlaysHidden = 0;
    std::vector<double> fractions; // each determinate progress the overlay showed

private:
    std::optional<async::Promise<void>> _shown;
};

class ShellUpdateRoadTest;

// How the hand-over fails after the connection was stopped, and what it leaves behind.
struct HandOverFault {
    // Lays the installation's helper out before the shell starts.
    std::function<void(ShellUpdateRoadTest &)> layOut;
    // Readies the fault once the release is offered.
    std::function<void(ShellUpdateRoadTest &, const ClientUpdateCheckResult &)> ready;
    // Run at each turn of the loop while the update runs.
    std::function<void(ShellUpdateRoadTest &)> eachTurn;
    // What is left beside the installation and in the temporary folder at the end.
    std::function<QStringList(ShellUpdateRoadTest &)> leftBeside;
    int helperFoldersLeft = 0;
    // The kind of failure whose text the user is shown, and what the helper wrote to its log.
    std::exception_ptr failure;
    QByteArray helperLogged;
};

class ShellUpdateRoadTest : public QtAppTest {
public:
    ShellUpdateRoadTest() {
        QDir().mkpath(temporary());
        QDir().mkpath(installation());
        platforms::test::writeReleaseTree(installation());
        road.createUpdateService =
            app::updateServiceFactory(control::ControlApiClient::Services::standard().transports, road.store);
        road.createUpdateInstaller = [this] {
            platforms::UpdateInstallerOperations operations = platforms::UpdateInstallerOperations::defaults();
            operations.installDir = [folder = installation()] { return folder; };
            // A helper that reported ready would end the program: that is a failure of this test.
            operations.exitApp = [] { ADD_FAILURE() << "the hand-over succeeded"; };
            installer = std::make_shared<platforms::WindowsUpdateInstaller>(operations, installerClock);
            return installer;
        };
        road.updateViews = views;
    }

    void SetUp() override { ASSERT_EQ(road.problem(), QString()); }

    // Signed in, the start-up's check done, and connected to the first node.
    void connectToFirstNode() {
        road.signIn();
        auto &state = road.state();
        ASSERT_TRUE(ShellRoad::waitFor([&] { return state._authoritativeNodesLoaded && state._updateCheckedAt; }));
        await(road.shell->context().connection.selectNode(road.indexOf(ShellRoad::kFirstNode)));
        road.press();
        ASSERT_EQ(road.shownState(), QStringLiteral("connected")) << road.shownNotices.join(u'\n').toStdString();
    }

    // Connected to the first node, the shell checks, is offered a release and installs it; the
    // hand-over fails as `fault` makes it fail.
    void failHandOver(const HandOverFault &fault);

    QString at(const QString &name) const { return QDir(road.folder.path()).filePath(name); }
    QString temporary() const { return at(QStringLiteral("tmp")); }
    QString portable() const { return at(QStringLiteral("portable")); }
    QString installation() const { return QDir(portable()).filePath(QStringLiteral("Tarvo")); }
    QString helper() const { return QDir(installation()).filePath(text(update::kUpdaterProgramName)); }
    QByteArray helperLog() const {
        QFile log(QDir(temporary()).filePath(text(update::kHelperLogName)));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Staging and backup folders beside the installation, and helper folders in the temporary folder.
    QStringList leftBesideInstallation() const {
        return QDir(portable()).entryList(
            {text(update::kStagingFolderPrefix) + u'*', text(update::kBackupFolderPrefix) + u'*'},
            QDir::Dirs | QDir::Hidden);
    }
    QStringList helperFolders() const {
        return QDir(temporary()).entryList({text(update::kHelperFolderPrefix) + u'*'}, QDir::Dirs);
    }

    // Publishes a release after the installed 1.6.0 build 81 with a package of about 1 MiB;
    // `replaced` overrides fields of the release the server offers.
    void publishRelease(const Json &replaced = Json::object()) {
        const QString tree = at(QStringLiteral("release-tree"));
        platforms::test::writeReleaseTree(tree);
        platforms::test::writeFile(tree, QStringLiteral("assets/filler.bin"), QByteArray(1024 * 1024, 'x'));
        const QString package = at(QStringLiteral("Tarvo-1.6.1.zip"));
        ASSERT_TRUE(platforms::test::zipFolder(tree, package, {QStringLiteral("-0")}));
        Json release{{"version", "1.6.1"}, {"buildNumber", 82}, {"packagePath", package.toStdString()}};
        release.update(replaced);
        ASSERT_EQ(await(admin.call("POST", QStringLiteral("/_dev/releases"), release), 20s).status, 201);
    }

    ShellRoad road;
    // The download, the helper's copy and its files land in a temporary folder of the test's own.
    ScopedEnvironment tmpdir{"TMPDIR", QFile::encodeName(temporary()).toStdString()};
    ControlServerClient admin{*road.server};
    std::shared_ptr<AgreeingUpdateViews> views = std::make_shared<AgreeingUpdateViews>();
    // The installer's own clock, which the test moves on; it starts at the real time.
    std::shared_ptr<FakeClock> installerClock = std::make_shared<FakeClock>(SystemClock().now());
    std::shared_ptr<platforms::WindowsUpdateInstaller> installer;
    QString takenBackup; // a folder beside the installation that the update was not to find
};

TEST_F(ShellUpdateRoadTest, ChecksFindNothingNewerThanTheInstalledRelease) {
    road.signIn();
    auto &state = road.state();
    // The check at the start, as the gate is idle.
    ASSERT_TRUE(ShellRoad::waitFor([&] { return state._updateCheckedAt.has_value() && !state._checkingUpdate; }));
    EXPECT_FALSE(state._updateCheckResult);
    const auto answer = await(road.shell->context().updates.checkForUpdate(true, false), 20s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->updateAvailable);
    ShellRoad::settle();
    EXPECT_TRUE(views->prompts.isEmpty());
    // The check at the start and the forced one, each answered by the server.
    EXPECT_EQ(road.server->log().count(QStringLiteral("GET /api/v1/client-updates/check -> 200")), 2);
}

void ShellUpdateRoadTest::failHandOver(const HandOverFault &fault) {
    fault.layOut(*this);
    ASSERT_NO_FATAL_FAILURE(connectToFirstNode());
    auto &state = road.state();
    const std::shared_ptr<const control::ControlLease> leaseBefore = state._lease;
    ASSERT_TRUE(leaseBefore);
    const qsizetype statesBefore = road.tray->states.size();
    const qsizetype noticesBefore = road.shownNotices.size();

    publishRelease();
    const auto offer = await(road.shell->context().updates.checkForUpdate(true, true), 20s);
    ASSERT_TRUE(offer && offer->updateAvailable && offer->artifact);
    EXPECT_EQ(offer->version, QStringLiteral("1.6.1"));
    if (fault.ready) {
        fault.ready(*this, *offer);
    }
    ASSERT_TRUE(RoadLoop::spinUntil([&] { return views->prompts.size() == 1 && views->overlaysShown == 1; }, 15s));
    ASSERT_TRUE(RoadLoop::spinUntil([&] { return !state._installingUpdate; }, 60s, [&] {
        if (fault.eachTurn) {
            fault.eachTurn(*this);
        }
    }));

    // The package came with its progress and was checked and staged; the user agreed to the stop.
    ASSERT_FALSE(views->fractions.empty());
    EXPECT_TRUE(std::is_sorted(views->fractions.begin(), views->fractions.end()));
    EXPECT_GT(views->fractions.size(), 2u);
    EXPECT_DOUBLE_EQ(views->fractions.back(), 1.0);
    EXPECT_EQ(views->confirmations.size(), 1);

    // The old connection is back under a new lease, with its renewal, and carries traffic.
    ASSERT_TRUE(ShellRoad::waitFor([&] { return road.shownState() == QStringLiteral("connected"); }, 30s))
        << road.shownNotices.join(u'\n').toStdString();
    EXPECT_TRUE(road.engineRunning());
    EXPECT_EQ(road.connectedNode(), ShellRoad::kFirstNode);
    EXPECT_TRUE(road.fetchThroughConnection());
    EXPECT_EQ(road.runningCores(), 1);
    ASSERT_TRUE(state._lease);
    EXPECT_NE(state._lease, leaseBefore);
    ASSERT_TRUE(state._leaseRenewTimer);
    EXPECT_TRUE(state._leaseRenewTimer->isActive());
    QStringList states;
    for (const QString &name : road.tray->states.mid(statesBefore)) {
        if (states.isEmpty() || states.back() != name) {
            states.append(name);
        }
    }
    EXPECT_EQ(states, (QStringList{QStringLiteral("disconnected"), QStringLiteral("connected")}));

    // The update's own things are gone, and the failure was shown.
    EXPECT_EQ(views->overlaysHidden, 1);
    EXPECT_FALSE(state._updateOverlayRoute);
    EXPECT_FALSE(state._updateProgress);
    EXPECT_FALSE(state._updateCancellation);
    EXPECT_EQ(leftBesideInstallation(), fault.leftBeside(*this));
    EXPECT_EQ(helperFolders().size(), fault.helperFoldersLeft);
    EXPECT_EQ(road.shownNotices.mid(noticesBefore),
              QStringList{road.shell->context().connection.errorText(fault.failure)});
    EXPECT_TRUE(helperLog().contains(fault.helperLogged)) << helperLog().toStdString();
}

TEST_F(ShellUpdateRoadTest, AHelperThatCannotStartAfterTheStopBringsTheOldConnectionBack) {
    failHandOver({
        // The installation's helper lacks the permission to run, and so does its copy.
        .layOut =
            [](ShellUpdateRoadTest &test) {
                ASSERT_TRUE(QFile::remove(test.helper()));
                platforms::test::writeFile(QString(), test.helper(), "not a program");
            },
        .ready = {},
        .eachTurn = {},
        // The installer removes the staging folder and the helper's copy again.
        .leftBeside = [](ShellUpdateRoadTest &) { return QStringList(); },
        .helperFoldersLeft = 0,
        .failure = std::make_exception_ptr(StateException(QStringLiteral("cannot start the update helper"))),
        .helperLogged = {},
    });
}

TEST_F(ShellUpdateRoadTest, AHelperThatRefusesTheHandOverBringsTheOldConnectionBack) {
    failHandOver({
        .layOut =
            [](ShellUpdateRoadTest &test) {
                ASSERT_TRUE(QFile::remove(test.helper()));
                ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_UPDATER_PROGRAM), test.helper()));
            },
        // The backup folder of this update's token is taken, so the helper refuses to swap.
        .ready =
            [](ShellUpdateRoadTest &test, const ClientUpdateCheckResult &offer) {
                const QString token = test.installer->newUpdateToken(offer.releaseId);
                test.takenBackup = QString::fromStdString(update::BackupFolderName(token.toStdString()));
                ASSERT_TRUE(QDir(test.portable()).mkdir(test.takenBackup));
            },
        // The installer's wait for the helper runs on its clock once the helper has given up.
        .eachTurn =
            [](ShellUpdateRoadTest &test) {
                if (test.helperLog().contains("validation failed")) {
                    test.installerClock->advance(100ms);
                }
            },
        // The helper removed the staging folder; the taken backup folder stays, as does the
        // helper's copy, which cannot remove the folder it runs from.
        .leftBeside = [](ShellUpdateRoadTest &test) { return QStringList{test.takenBackup}; },
        .helperFoldersLeft = 1,
        .failure = std::make_exception_ptr(UpdateInstallException(QStringLiteral("the helper did not get ready"))),
        .helperLogged = "validation failed: backup path already exists",
    });
}

// A package whose digest is not the one the release names fails before anything is stopped:
// the connection stays as it was and the user is told.
TEST_F(ShellUpdateRoadTest, APackageWhoseDigestDiffersLeavesTheConnectionAlone) {
    ASSERT_NO_FATAL_FAILURE(connectToFirstNode());
    auto &state = road.state();
    const qsizetype noticesBefore = road.shownNotices.size();
    publishRelease({{"sha256", std::string(64, '0')}});
    const auto offer = await(road.shell->context().updates.checkForUpdate(true, true), 20s);
    ASSERT_TRUE(offer && offer->artifact);
    ASSERT_TRUE(RoadLoop::spinUntil([&] { return views->prompts.size() == 1 && views->overlaysShown == 1; }, 15s));
    ASSERT_TRUE(RoadLoop::spinUntil([&] { return !state._installingUpdate; }, 60s));
    EXPECT_TRUE(views->confirmations.isEmpty());
    EXPECT_EQ(views->overlaysHidden, 1);
    EXPECT_EQ(road.shownState(), QStringLiteral("connected"));
    EXPECT_TRUE(road.fetchThroughConnection());
    EXPECT_EQ(road.shownNotices.size(), noticesBefore + 1) << road.shownNotices.join(u'\n').toStdString();
    EXPECT_TRUE(leftBesideInstallation().isEmpty());
}

} // namespace
} // namespace tarvo::testing
