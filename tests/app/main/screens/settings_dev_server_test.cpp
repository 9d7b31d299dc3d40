// The account screen over the real control client against the dev control server over HTTPS on
// 127.0.0.1, signed in through the kit, its timers on a fake clock that starts at the real time:
// the server's accounts as the screen shows them, the trial card following the server's numbers
// at its 15 s tick (one account request per tick, none more while one is slow), a failed refresh
// keeping the account shown, and the update row finding the server's release.

#include "settings_inputs.hpp"

#include "control_server_client.hpp"
#include "demo_data.hpp"
#include "dev_control_server_process.hpp"
#include "ui/app_text.hpp"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using json::Json;

// Expected captions are read from the application's English table, so rewording one does not break
// these tests. It matches the screen only because open() sets its language to English.
QString text(const char *key) { return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key)); }

// Has to equal the trial card's refresh interval: the tests take one advance by this amount to
// mean exactly one tick.
constexpr auto kTick = std::chrono::seconds(15);

// The demo data with accounts and a release of the tests' own.
QString writeSeed(const QTemporaryDir &folder) {
    QFile demo(QStringLiteral(TARVO_DEMO_SEED_FILE));
    EXPECT_TRUE(demo.open(QIODevice::ReadOnly));
    Json seed = Json::parse(demo.readAll().toStdString());
    // Sizes are in decimal gigabytes: 5'000'000'000 less 1'250'000'000 leaves 3'750'000'000, which
    // the card shows as 3.75 GB of 5 GB. The tests that change the usage work from these numbers.
    seed["accounts"].push_back(Json{{"id", "user-trial"},
                                    {"username", "trialist"},
                                    {"password", "trialist-pass"},
                                    {"email", "trialist@tarvo.test"},
                                    {"status", "active"},
                                    {"membershipMinutes", 1440},
                                    {"deviceLimit", 2},
                                    {"trial", {{"limitBytes", 5'000'000'000}, {"usedBytes", 1'250'000'000}}}});
    // The name holds a tag and an escaped ampersand, so both reading it as markup and decoding its
    // entities would change what is shown.
    seed["accounts"].push_back(Json{{"id", "user-markup"},
                                    {"username", "<b>mark</b>&amp;"},
                                    {"password", "markup-pass"},
                                    {"email", "markup@tarvo.test"},
                                    {"status", "active"},
                                    {"membershipMinutes", 1440}});
    // Build 100 of version 2.0.0 is above the 1.5.3 with build 42 that open() reports, which makes
    // it an update. Only the English notes are filled in because the screen runs in English, and
    // they carry tags and a link to show that these are not interpreted.
    seed["release"] = Json{{"releaseId", "release-2.0.0-100"},
                           {"platform", "windows"},
                           {"architecture", "x64"},
                           {"channel", "stable"},
                           {"version", "2.0.0"},
                           {"buildNumber", 100},
                           {"mandatory", false},
                           {"notesZh", ""},
                           {"notesEn", "<b>Faster</b> & <a href=\"x\">safer</a>"},
                           {"notesRu", ""},
                           {"publishedMinutes", -60},
                           {"artifact",
                            {{"fileName", "Tarvo-2.0.0.zip"},
                             {"size", 1024},
                             {"sha256", std::string(64, 'a')},
                             {"downloadUrl", "https://127.0.0.1/downloads/release-2.0.0-100"}}}};
    const QString path = folder.filePath(QStringLiteral("seed.json"));
    // The file is closed when the function returns, so the seed is fully written before the server
    // process is started with its path.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(seed.dump()));
    return path;
}

// Members are built from top to bottom, and the tests depend on that order: the folder must exist
// before the seed is written into it, the server before the admin client that calls it, and the
// services and clock before the screen and window. They are destroyed the other way round, so the
// server outlives the page that sends it requests and the folder outlives the server.
class SettingsDevServerTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    testing::DevControlServerProcess server{options(writeSeed(folder))};
    testing::ControlServerClient admin{server};
    testing::ScreenServices services;
    // The server is a separate process that knows nothing of this clock. Starting at the real time
    // keeps the end dates it hands out in the right relation to the screen's own now; from there
    // the clock moves only through tick().
    testing::FakeClock clock{Instant::fromMilliseconds(QDateTime::currentMSecsSinceEpoch())};
    ui::ManualAppLifecycle lifecycle{true};
    testing::SettingsScreen screen{services, nullptr, &lifecycle};
    std::optional<testing::SignedInSession> signedIn;
    std::unique_ptr<SettingsPage> page;
    // Declared after the page, so the window and its views are gone before the page they show.
    testing::ScreenWindow window{services};

    // Static because it runs inside the initialiser of server, before the rest of the fixture is
    // built.
    static testing::DevControlServerProcess::Options options(QString seedFile) {
        testing::DevControlServerProcess::Options options;
        options.tls = testing::kDevServerTls;
        options.seedFile = std::move(seedFile);
        return options;
    }

    void SetUp() override {
        // Set before open() creates the client that connects over TLS, and removed in TearDown so
        // that it does not reach later tests in the same process.
        qputenv("TARVO_DEV_CA_FILE", server.certificateFile().toUtf8());
        // With a proxy set in the environment, requests to the local server could be sent to that
        // proxy instead.
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(proxy);
        }
        screen.services.clock = &clock;
        // The member test works out its expected date with toLocalTime(), so the screen has to
        // format in the system's zone as well.
        screen.services.zone = QTimeZone::systemTimeZone();
    }
    void TearDown() override { qunsetenv("TARVO_DEV_CA_FILE"); }

    // The screen as the shell builds it for the signed-in account.
    void open(const char *username, const char *password) {
        // Kept in the fixture rather than in a local because the tests read the session's user
        // afterwards and the page uses its callbacks.
        signedIn = testing::signInAccount(server.url(), QString::fromLatin1(username), QString::fromLatin1(password));
        SettingsPageInputs inputs;
        inputs.version = QStringLiteral("1.5.3");
        inputs.buildNumber = 42;
        inputs.language = ui::AppLanguage::english;
        inputs.user = std::make_shared<const control::ControlUser>(signedIn->session.user);
        inputs.session = signedIn->session;
        // The session's real refresh and not a recorder, so a refresh of the page shows up as a
        // request in the server's log.
        inputs.onRefreshAccount = signedIn->session.refreshAccount;
        inputs.onLogout = signedIn->session.logout;
        inputs.onCheckForUpdate = [client = signedIn->session.client]()
            -> QCoro::Task<std::optional<update::ClientUpdateCheckResult>> {
            const control::ClientUpdateQuery query{.platform = QStringLiteral("windows"),
                                                   .architecture = QStringLiteral("x64"),
                                                   .version = QStringLiteral("1.5.3"),
                                                   .buildNumber = 42,
                                                   .installationId = QStringLiteral("settings-test")};
            // query and checking are locals of the coroutine, so both stay alive in its frame
            // until the server has answered.
            auto checking = client->checkClientUpdate(query);
            co_return co_await checking;
        };
        page = std::make_unique<SettingsPage>(screen.services, std::move(inputs));
        ASSERT_TRUE(window.show(page.get()));
        // Without this wait the refresh from creation could still be running when a test counts
        // requests or moves the clock, and the first tick would then be dropped as a second
        // refresh.
        settle();
    }
    // Waits in real time, since the answer comes over the network while the fake clock stands
    // still. The frame afterwards lets the window show the new values before a test reads them.
    void settle() {
        ASSERT_TRUE(window.waitFor([this] { return !page->refreshingAccount(); }, std::chrono::seconds(20)));
        window.waitForFrame();
    }
    // Fires the tick but does not wait for the answer, so a test can look at the page while the
    // request runs. Call settle() before reading the outcome.
    void tick() {
        clock.advance(kTick);
        window.waitForFrame();
    }
    // The account requests the server has logged, answered or faulted.
    [[nodiscard]] int meRequests() {
        (void)testing::awaitTask(admin.call("GET", QStringLiteral("/_dev/faults"))); // the log is written up to here
        // The pattern ends at the arrow before the status, so a request answered with an error
        // counts like a successful one.
        return static_cast<int>(server.log().count(QRegularExpression(QStringLiteral("GET /api/v1/me -> "))));
    }
    // The callers pass times 1, so the fault meets a single request and the one after it is
    // answered normally.
    void addFault(Json fault) {
        ASSERT_EQ(testing::awaitTask(admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }
    // Changes the usage on the server only. The screen does not hear of it until its next refresh,
    // which is what the tick tests rely on.
    void setTrialUsed(std::int64_t bytes) {
        const auto reply = testing::awaitTask(
            admin.call("POST", QStringLiteral("/_dev/accounts/user-trial/trial"), Json{{"usedBytes", bytes}}));
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        EXPECT_EQ(reply.json()["trial"]["usedBytes"], bytes);
    }
};

TEST_F(SettingsDevServerTest, TheMemberSeesTheServersEndDateAndARenewal) {
    open("demo", "demo-member-pass");
    const auto until = signedIn->session.user.allowedUntil;
    ASSERT_TRUE(until);
    // Instant counts microseconds and Qt takes milliseconds, hence the division by 1000.
    const QString date = QDateTime::fromMSecsSinceEpoch(until->microseconds() / 1000).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-valid-until")), date);
    EXPECT_EQ(window.textOf(QStringLiteral("settings-account-status")), text("account_active"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-banner-action")), text("renew_membership"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-user-name")), QStringLiteral("demo"));
}

TEST_F(SettingsDevServerTest, TheUnpaidAccountIsOfferedAMembership) {
    open("newcomer", "newcomer-pass");
    EXPECT_EQ(window.textOf(QStringLiteral("settings-account-status")), text("account_unpaid"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-banner-action")), text("buy_membership"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-valid-until")), text("not_set"));
}

TEST_F(SettingsDevServerTest, AUsernameWithMarkupAppearsLiterally) {
    // The marked-up name is also what signs in, so it passes through the request, the server and
    // the reply before the screen shows it.
    open("<b>mark</b>&amp;", "markup-pass");
    EXPECT_EQ(window.textOf(QStringLiteral("settings-user-name")), QStringLiteral("<b>mark</b>&amp;"));
}

TEST_F(SettingsDevServerTest, TheTrialCardFollowsTheServerAtTheNextTickWithOneRequest) {
    open("trialist", "trialist-pass");
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-amounts")), QStringLiteral("3.75 GB / 5 GB"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-usage")),
              text("trial_usage").replace(QStringLiteral("{used}"), QStringLiteral("1.25")));
    setTrialUsed(4'500'000'000);
    // Counted after the change and right before the tick, so the difference holds just the tick's
    // own request.
    const int before = meRequests();
    tick();
    settle();
    // What is shown is the part left: 5 GB less the 4.5 GB now used gives 0.5 GB.
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-amounts")), QStringLiteral("0.5 GB / 5 GB"));
    EXPECT_EQ(meRequests(), before + 1);

    // Used up: the ended form.
    setTrialUsed(5'000'000'000);
    // Usage now equals the limit. Nothing is left, and that already counts as exhausted; the limit
    // need not be passed.
    tick();
    settle();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-title")), text("trial_ended"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-ended-text")), text("trial_exhausted"));
}

// Two ticks fall into one slow request. The page drops a refresh while one runs, so the second
// tick sends nothing and does not queue a request for later either.
TEST_F(SettingsDevServerTest, ASlowAccountRequestAcrossTwoTicksIsOneRequest) {
    open("trialist", "trialist-pass");
    // The delay is real time on the server, long enough for the second tick, which waits only for
    // a frame, to arrive before the answer.
    addFault({{"route", "/api/v1/me"}, {"method", "GET"}, {"kind", "slow"}, {"delayMs", 800}, {"times", 1}});
    setTrialUsed(2'500'000'000);
    const int before = meRequests();
    tick();
    // Makes sure the first request is still open; otherwise the second tick would start one of its
    // own and the count would prove nothing.
    EXPECT_TRUE(page->refreshingAccount());
    tick();
    settle();
    EXPECT_EQ(meRequests(), before + 1);
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-amounts")), QStringLiteral("2.5 GB / 5 GB"));
}

TEST_F(SettingsDevServerTest, AServerErrorKeepsTheAccountShown) {
    open("trialist", "trialist-pass");
    addFault({{"route", "/api/v1/me"}, {"method", "GET"}, {"kind", "status"}, {"status", 503}, {"times", 1}});
    setTrialUsed(2'500'000'000);
    tick();
    settle();
    // The server already has 2.5 GB left for this account, but the answer with that number was
    // replaced by the 503, so the earlier 3.75 GB stays. The failure must also leave the timer
    // running, which the next tick shows.
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-amounts")), QStringLiteral("3.75 GB / 5 GB"));
    tick(); // the next tick succeeds
    settle();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-amounts")), QStringLiteral("2.5 GB / 5 GB"));
}

TEST_F(SettingsDevServerTest, TheUpdateRowFindsTheServersReleaseAndShowsItsNotesLiterally) {
    open("demo", "demo-member-pass");
    ASSERT_TRUE(window.click(QStringLiteral("settings-update-card")));
    // The check goes to the real server, so it is waited for in real time like a refresh.
    ASSERT_TRUE(window.waitFor([this] { return !page->updates()->checking(); }, std::chrono::seconds(20)));
    window.waitForFrame();
    EXPECT_TRUE(window.shown(QStringLiteral("settings-release-panel")));
    // The line joins two sources: the version comes from the offered release, the build number 42
    // from the inputs given in open().
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-line")),
              QStringLiteral("Version 2.0.0 is available · Build: 42"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-release-notes")),
              QStringLiteral("<b>Faster</b> & <a href=\"x\">safer</a>"));
}

// Talks to the admin route alone and opens no screen. An unknown account gives 404 and one without
// a trial 409. For the trial account a negative number, one byte above its limit of 5'000'000'000,
// a string and a missing field give 400.
TEST_F(SettingsDevServerTest, TheTrialAdminRouteSetsOnlyWhatATrialCanHold) {
    struct Case {
        const char *account;
        Json body;
        int status;
        const char *code;
    };
    const Case cases[] = {
        {"user-nobody", Json{{"usedBytes", 1}}, 404, "not_found"},
        {"user-demo-member", Json{{"usedBytes", 1}}, 409, "conflict"},
        {"user-trial", Json{{"usedBytes", -1}}, 400, "invalid_input"},
        {"user-trial", Json{{"usedBytes", 5'000'000'001}}, 400, "invalid_input"},
        {"user-trial", Json{{"usedBytes", "1"}}, 400, "invalid_input"},
        {"user-trial", Json::object(), 400, "invalid_input"},
    };
    for (const Case &c : cases) {
        const auto reply = testing::awaitTask(admin.call(
            "POST", QStringLiteral("/_dev/accounts/%1/trial").arg(QLatin1String(c.account)), c.body));
        EXPECT_EQ(reply.status, c.status) << c.account << c.body.dump();
        EXPECT_EQ(reply.errorCode(), c.code) << c.account << c.body.dump();
    }
    // Zero is the lowest usage accepted; the trial card test sets the highest, equal to the limit.
    setTrialUsed(0);
}

} // namespace
} // namespace tarvo::app
