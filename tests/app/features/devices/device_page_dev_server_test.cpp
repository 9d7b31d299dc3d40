// The device page over the real control client against the dev control server on 127.0.0.1: the
// account screen's page with this computer bound, recovery mode on an account at its device
// quota, and every failure the server can be told to show, ending in the page's text.
#include "features/devices/device_management_page_state.hpp"

#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "control_test_support.hpp"
#include "dev_control_server_process.hpp"
#include "demo_data.hpp"
#include "impatient_transports.hpp"
#include "ui/app_text.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::testing {
namespace {

using app::DeviceListModel;
using app::DeviceManagementPageInputs;
using app::DeviceManagementPageServices;
using app::DeviceManagementPageState;
using app::DeviceTextLookup;
using control::ControlApiClient;
using json::Json;

// Fixed to English whatever language the application is set to. The pages get this same lookup, so
// an expected text built with english() and the text on the page come from one table.
const DeviceTextLookup kEnglish = [](const QString &key) { return ui::AppText::value(ui::AppLanguage::english, key); };

QString english(const char *key) { return kEnglish(QString::fromLatin1(key)); }

// The identifier tells one computer from another: the default stands for the computer under test,
// and a different one registers as a further device that takes a slot of its own.
control::ControlDeviceRegistration thisComputer(const char *identifier = "page-test-pc") {
    control::ControlDeviceRegistration registration;
    registration.clientIdentifier = QString::fromLatin1(identifier);
    registration.name = QStringLiteral("Test PC");
    registration.platform = QStringLiteral("windows");
    registration.systemVersion = QStringLiteral("Windows 11");
    registration.appVersion = QStringLiteral("1.5.3");
    registration.model = QStringLiteral("Desktop");
    return registration;
}

// Each test gets its own server process, a client made the way the application makes it, and a
// page state driven directly, without a window. A test signs in, opens a page with
// openAccountPage() or open(), acts on it and calls settle() before it checks anything. Faults are
// set through the admin client, so the client under test meets them as ordinary replies.
class DevicePageDevServerTest : public ControlClientTest {
protected:
    // On the built-in demo data, or on the demo data in `seedFile`.
    explicit DevicePageDevServerTest(const QString &seedFile = {}) : _server(serverOptions(seedFile)), _admin(_server) {
        // The application's own composition: base URL and trusted CA from the development settings,
        // and no proxy between the client and the loopback server.
        qputenv("TARVO_DEV_CONTROL_URL", _server.url().toUtf8());
        qputenv("TARVO_DEV_CA_FILE", _server.certificateFile().toUtf8());
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(proxy);
        }
        // Made in the constructor's body, not in the initializer list, because the environment
        // variables above must be set before the base URL and the standard services are asked for.
        client = makeClient(baseUrl(), ControlApiClient::Services::standard());
    }
    ~DevicePageDevServerTest() override {
        // The page goes first, while the client, the dialogs and the notices it works with still
        // exist.
        page.reset();
        qunsetenv("TARVO_DEV_CONTROL_URL");
        qunsetenv("TARVO_DEV_CA_FILE");
    }

    // Static because it runs in the initializer list, before the members exist.
    static DevControlServerProcess::Options serverOptions(const QString &seedFile) {
        DevControlServerProcess::Options options;
        options.tls = kDevServerTls;
        options.seedFile = seedFile;
        return options;
    }
    // With TLS the client uses the application's official address, which the development setting
    // turns to the local server; without it, the server's URL is used directly.
    [[nodiscard]] QString baseUrl() const { return kDevServerTls ? control::officialControlBaseUrl() : _server.url(); }

    // A client that gives up on a reply head after 500 ms, for the slow answers.
    [[nodiscard]] std::shared_ptr<ControlApiClient> impatientClient() {
        // The clock stays the standard one and just the transports are wrapped. The slow faults
        // wait 5000 ms, ten times the 500 ms limit, so the client gives up long before the reply
        // comes.
        const auto standard = ControlApiClient::Services::standard();
        return makeClient(baseUrl(), {std::make_shared<ImpatientTransports>(standard.transports), standard.clock});
    }

    // Waits for the server's 201, so the fault is in place before the next request goes out. The
    // ASSERT ends this helper alone; the calling test runs on.
    void addFault(Json fault) {
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }

    [[nodiscard]] control::ControlLoginResult signIn(const char *username, const char *password) {
        return await(client->login(QString::fromLatin1(username), QString::fromLatin1(password)));
    }

    // The account screen's page for an account, with this computer registered and bound.
    DeviceManagementPageState &openAccountPage(std::shared_ptr<ControlApiClient> pageClient,
                                               const char *username = "fleet", const char *password = "fleet-pass") {
        // Signing in and registering go through the fixture's own client, and pageClient serves
        // the page itself, so an impatient client does not affect the setup. Registering the same
        // identifier again adds no second device: the failure test opens this page once per case
        // and still finds 9 devices each time.
        const auto login = signIn(username, password);
        control::ControlSession session;
        session.client = std::move(pageClient);
        session.user = login.user;
        session.accessToken = login.accessToken;
        // Kept so that a test can end this very session from another client.
        accessToken = login.accessToken;
        session.deviceToken = await(client->registerDevice(login.accessToken, thisComputer())).deviceToken;
        session.logout = [this] { return signedOut(); };
        return open(DeviceManagementPageInputs::forAccountScreen(session, std::nullopt, kEnglish));
    }

    DeviceManagementPageState &open(DeviceManagementPageInputs inputs) {
        DeviceManagementPageServices services;
        services.modals = &modals;
        services.notices = &notices;
        // The earlier page, if there is one, is destroyed here, and a reference returned by a
        // previous call is then no longer valid. The first load has ended, or settle() has
        // recorded a failure, by the time the new reference is returned.
        page = std::make_unique<DeviceManagementPageState>(std::move(inputs), std::move(services));
        settle();
        return *page;
    }

    // Removes a device through the page, confirming when it asks.
    void removeConfirmed(const char *id) {
        page->remove(QString::fromLatin1(id));
        // The cast gives null when no dialog is on top or another kind of modal is, and the helper
        // then stops without removing anything. So it fits removals for which the page does ask.
        auto *dialog = qobject_cast<ui::ConfirmationDialog *>(modals.top());
        ASSERT_NE(dialog, nullptr);
        dialog->confirmPressed();
        settle();
    }

    // The limit of 20 seconds leaves room for the 5-second slow replies. Running out of time is
    // recorded as a failure but does not stop the test.
    void settle() { EXPECT_TRUE(spinUntil([this] { return !page->busy(); }, std::chrono::seconds(20))); }

    // Keeps the page's order and any repeated ids, so tests can check positions and count
    // duplicates.
    [[nodiscard]] std::vector<QString> listedIds() const {
        std::vector<QString> ids;
        for (const auto &device : page->devices()->devices()) {
            ids.push_back(device.id);
        }
        return ids;
    }
    [[nodiscard]] bool listed(const char *id) const {
        const auto ids = listedIds();
        return std::find(ids.begin(), ids.end(), QString::fromLatin1(id)) != ids.end();
    }

    // Stands in for the session's logout: it sends nothing to the server and just counts how often
    // the page asks to sign out.
    QCoro::Task<void> signedOut() {
        ++signOutCalls;
        co_return;
    }

    // Declared first because the admin client is built from it. Members are destroyed in reverse
    // order, so the server outlives the clients and the page that talk to it.
    DevControlServerProcess _server;
    ControlServerClient _admin;
    std::shared_ptr<ControlApiClient> client;
    ui::AppNoticeHost notices{*clock};
    ui::ModalPresenter modals;
    std::unique_ptr<DeviceManagementPageState> page;
    QString accessToken; // of the account page
    int signOutCalls = 0;
};

TEST_F(DevicePageDevServerTest, TheAccountScreensPageListsThisComputerFirstAndTheActiveDevices) {
    auto &state = openAccountPage(client);
    ASSERT_EQ(state.errorText(), QString());
    const auto ids = listedIds();
    // This computer and eight seeded devices. The revoked and the removed device are neither
    // listed nor counted, which gives 9 / 10.
    ASSERT_EQ(ids.size(), 9U);
    EXPECT_EQ(state.currentDeviceId(), ids.front());
    EXPECT_EQ(state.slotCount(), QStringLiteral("9 / 10"));
    EXPECT_FALSE(listed("device-fleet-revoked"));
    EXPECT_FALSE(listed("device-fleet-removed"));

    const auto *model = state.devices();
    const auto role = [&](int row, DeviceListModel::Role r) { return model->data(model->index(row), r); };
    EXPECT_TRUE(role(0, DeviceListModel::currentRole).toBool());
    EXPECT_EQ(role(0, DeviceListModel::nameRole).toString(), QStringLiteral("Test PC"));
    // The device with no last-seen time sorts to the end: row 8 is the last of nine, and its text
    // says that the time is not set.
    EXPECT_EQ(ids.back(), QStringLiteral("device-fleet-mac"));
    EXPECT_EQ(role(8, DeviceListModel::lastSeenTextRole).toString(), QStringLiteral("Last active: Not set"));
    // The seeded systems, the blank name and model shown as the system's label.
    std::vector<QString> systems;
    // Starts at row 1 to leave out this computer, which is always in row 0, so eight systems are
    // collected.
    for (int row = 1; row < model->rowCount(); ++row) {
        systems.push_back(role(row, DeviceListModel::systemTextRole).toString());
    }
    // Sorted so that the check does not depend on the order of the rows. The comparison is by
    // character code, which puts capitals before small letters: Windows comes before iOS, and iOS
    // before iPadOS.
    std::sort(systems.begin(), systems.end());
    EXPECT_EQ(systems, (std::vector<QString>{"Android", "HarmonyOS", "Linux", "Unknown system", "Windows", "iOS",
                                             "iPadOS", "macOS"}));
    const auto tablet = std::find(ids.begin(), ids.end(), QStringLiteral("device-fleet-tablet")) - ids.begin();
    EXPECT_EQ(role(static_cast<int>(tablet), DeviceListModel::nameRole).toString(), QStringLiteral("iPadOS"));
}

TEST_F(DevicePageDevServerTest, RecoveryModeFreesASlotAndContinuesTheSignIn) {
    const auto login = signIn("quota", "quota-pass");
    // Shows that the account really is full before the page opens: this same registration is
    // refused now and has to succeed after a device is removed.
    EXPECT_EQ(controlFailureOf(client->registerDevice(login.accessToken, thisComputer())).code(),
              QStringLiteral("device_limit_reached"));
    // Stays empty unless the registration in continueLogin finishes, so a value later proves that
    // the page ran it to its end.
    std::optional<QString> deviceToken;
    const auto continueLogin = [&]() -> QCoro::Task<void> {
        // As the gate does: register this computer with the real client.
        auto registering = client->registerDevice(login.accessToken, thisComputer());
        deviceToken = (co_await registering).deviceToken;
    };
    auto &state = open(DeviceManagementPageInputs::forQuotaRecovery(
        client, login.accessToken, login.user, kEnglish, continueLogin, [] {}, [this] { return signedOut(); }));
    EXPECT_EQ(state.slotCount(), QStringLiteral("3 / 3"));
    EXPECT_EQ(state.quotaNoticeText(), english("device_quota_full"));
    EXPECT_FALSE(state.continueEnabled());
    EXPECT_FALSE(listed("device-quota-revoked"));

    removeConfirmed("device-quota-tablet");
    EXPECT_EQ(state.slotCount(), QStringLiteral("2 / 3"));
    EXPECT_EQ(state.quotaNoticeText(), english("device_quota_available"));
    EXPECT_TRUE(state.continueEnabled());
    EXPECT_FALSE(notices.shown());

    state.continueLogin();
    // Sees the continuation through while the locals it captures by reference still exist.
    settle();
    EXPECT_EQ(state.errorText(), QString());
    ASSERT_TRUE(deviceToken.has_value());
    // Asked of the server directly, since this list also holds removed devices, which the page
    // leaves out. The tablet must still be there, marked as removed, and this computer must be
    // there once.
    const auto devices = await(client->listDevices(login.accessToken));
    const auto named = [&](const QString &name, bool removed) {
        return std::count_if(devices.begin(), devices.end(), [&](const control::ControlDevice &device) {
            return device.name == name && device.removed == removed;
        });
    };
    EXPECT_EQ(named(QStringLiteral("Test PC"), false), 1);
    EXPECT_EQ(named(QStringLiteral("Tablet"), true), 1);
    // Binding with the new token must lead back to this computer, which shows that the token
    // belongs to the device just registered.
    EXPECT_EQ(await(client->bindDeviceSession(login.accessToken, *deviceToken)).name, QStringLiteral("Test PC"));
}

TEST_F(DevicePageDevServerTest, EveryInjectedFailureOfALoadShowsItsTextAndKeepsTheList) {
    // The name goes into the failure trace, impatient picks the client with the 500 ms limit, and
    // signOuts is the number of sign-outs the page must ask for.
    struct Case {
        const char *name;
        Json fault;
        bool impatient;
        const char *key;
        int signOuts;
    };
    // Each fault is set for one request, so it is used up by the refresh under test and does not
    // reach the setup of the next case.
    const auto on = [](const char *method, const char *route, Json fault) {
        fault["method"] = method;
        fault["route"] = route;
        fault["times"] = 1;
        return fault;
    };
    const char *list = "/api/v1/devices";
    const char *bind = "/api/v1/devices/session";
    // The binding cases rely on refresh() binding again as well as listing. A failure in either
    // step shows the same text; what sets the 401 apart is the one sign-out it causes.
    const Case cases[] = {
        {"503 on the list", on("GET", list, {{"kind", "status"}, {"status", 503}}), false, "device_request_failed", 0},
        {"malformed list", on("GET", list, {{"kind", "malformed_json"}}), false, "device_request_failed", 0},
        {"dropped list", on("GET", list, {{"kind", "drop"}}), false, "device_request_failed", 0},
        {"slow list", on("GET", list, {{"kind", "slow"}, {"delayMs", 5000}}), true, "device_request_failed", 0},
        {"503 on the binding", on("POST", bind, {{"kind", "status"}, {"status", 503}}), false,
         "device_request_failed", 0},
        {"malformed binding", on("POST", bind, {{"kind", "malformed_json"}}), false, "device_request_failed", 0},
        {"dropped binding", on("POST", bind, {{"kind", "drop"}}), false, "device_request_failed", 0},
        {"slow binding", on("POST", bind, {{"kind", "slow"}, {"delayMs", 5000}}), true, "device_request_failed", 0},
        {"401 on the list", on("GET", list, {{"kind", "unauthorized"}}), false, "device_request_failed", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The nine cases share one fixture, so the count starts again for each.
        signOutCalls = 0;
        auto &state = openAccountPage(c.impatient ? impatientClient() : client);
        const auto before = listedIds();
        ASSERT_EQ(before.size(), 9U);
        // Set after the page has loaded: the fault must hit the refresh, and there must be a full
        // list of 9 that the page can keep.
        addFault(c.fault);
        state.refresh();
        settle();
        EXPECT_EQ(state.errorText(), english(c.key));
        EXPECT_EQ(listedIds(), before);
        EXPECT_EQ(signOutCalls, c.signOuts);
    }
}

TEST_F(DevicePageDevServerTest, AnAccessTokenEndedByASecondClientSignsOutOnce) {
    auto &state = openAccountPage(client);
    const auto second = makeClient(baseUrl(), ControlApiClient::Services::standard());
    // Ends the page's session on the server without the page knowing. Its next refresh is refused,
    // and must ask for one sign-out, show the error and still keep the 9 devices.
    await(second->logout(accessToken));
    state.refresh();
    settle();
    EXPECT_EQ(signOutCalls, 1);
    EXPECT_EQ(state.errorText(), english("device_request_failed"));
    EXPECT_EQ(listedIds().size(), 9U);
}

TEST_F(DevicePageDevServerTest, ARefusedRemovalKeepsTheDevice) {
    auto &state = openAccountPage(client);
    // No method is given, so the route alone picks the request. The fault lasts for one request,
    // which is why the second removal below goes through.
    addFault(Json{{"route", "/api/v1/devices/{id}/remove"}, {"kind", "status"}, {"status", 403}, {"times", 1}});
    removeConfirmed("device-fleet-phone");
    EXPECT_EQ(state.errorText(), english("device_remove_forbidden"));
    EXPECT_TRUE(listed("device-fleet-phone"));
    EXPECT_FALSE(notices.shown());

    // The reload replaces the page's own list with the server's, which tells a device really kept
    // from a row merely left standing.
    state.refresh();
    settle();
    EXPECT_TRUE(listed("device-fleet-phone")); // the server kept it too
    removeConfirmed("device-fleet-phone");
    EXPECT_FALSE(listed("device-fleet-phone"));
    EXPECT_EQ(notices.text(), english("device_removed"));
}

TEST_F(DevicePageDevServerTest, AContinueBeatenToTheFreedSlotReloadsAndShowsTheQuotaAsTheError) {
    const auto login = signIn("quota", "quota-pass");
    const auto continueLogin = [&]() -> QCoro::Task<void> {
        auto registering = client->registerDevice(login.accessToken, thisComputer());
        // A refused registration leaves this coroutine as an exception, and that is how the page
        // learns that the quota is full again.
        co_await registering;
    };
    auto &state = open(DeviceManagementPageInputs::forQuotaRecovery(
        client, login.accessToken, login.user, kEnglish, continueLogin, [] {}, [this] { return signedOut(); }));
    removeConfirmed("device-quota-phone");
    ASSERT_TRUE(state.continueEnabled());

    // Another computer signs in to the account meanwhile and takes the slot.
    const auto second = makeClient(baseUrl(), ControlApiClient::Services::standard());
    // A sign-in of its own with the identifier other-pc, so the account goes from 2 / 3 back to 3
    // / 3 while the page still shows a free slot.
    const auto other = await(second->login(QStringLiteral("quota"), QStringLiteral("quota-pass")));
    (void)await(second->registerDevice(other.accessToken, thisComputer("other-pc")));

    state.continueLogin();
    settle();
    EXPECT_EQ(state.errorText(), english("device_quota_full"));
    EXPECT_EQ(state.slotCount(), QStringLiteral("3 / 3"));
    // The count is 3 / 3 again although the removed phone is still absent, so the page must have
    // loaded the new list with the other computer in it.
    EXPECT_FALSE(listed("device-quota-phone"));
    EXPECT_FALSE(state.continueEnabled());
    EXPECT_EQ(signOutCalls, 0);
}

// Demo data of the test's own: one account whose devices carry what a server may send — markup,
// direction and zero-width characters, names of 10,000 characters, ids that are path syntax or
// repeat, times far away in both directions, and hundreds of devices. Written before the server
// starts (a base class, so it is made first).
class HostileDeviceSeed {
protected:
    // The lastSeenMinutes values are offsets that fix the expected order: future comes first, then
    // markup at -1 and so on down. The eleven devices named here, the 500 bulk ones and the test's
    // own computer make 512, well under the limit of 1000.
    HostileDeviceSeed() {
        Json devices = Json::array();
        const auto add = [&](const char *id, Json device) {
            device["id"] = id;
            devices.push_back(std::move(device));
        };
        add("markup", {{"name", "<b>bold</b> &amp; <img src=x>"}, {"lastSeenMinutes", -1}});
        add("bidi", {{"name", "\u202Eevil\u200B\u2067"}, {"model", "\u200F"}, {"lastSeenMinutes", -2}});
        // 5,000 letters and 5,000 spaces make 10,000 characters; the test expects that full length
        // back, so trailing spaces must not be trimmed.
        add("long", {{"name", std::string(5000, 'W') + std::string(5000, ' ')}, {"model", std::string(10000, 'M')},
                     {"lastSeenMinutes", -3}});
        add("twin", {{"name", "Twin one"}, {"lastSeenMinutes", -4}});
        add("twin", {{"name", "Twin two"}, {"lastSeenMinutes", -5}});
        add("a/b", {{"lastSeenMinutes", -6}});
        add("%2F", {{"lastSeenMinutes", -7}});
        add("..", {{"lastSeenMinutes", -8}});
        add("future", {{"lastSeenMinutes", 1'000'000'000}});
        add("past", {{"lastSeenMinutes", -1'000'000'000}});
        add("never", {{"lastSeenMinutes", nullptr}});
        // These run from -100 for bulk-0 to -599 for bulk-499, so they follow the devices seen in
        // the last minutes and bulk-499 is the oldest of them.
        for (int i = 0; i < kBulk; ++i) {
            const std::string id = "bulk-" + std::to_string(i);
            add(id.c_str(), {{"name", id}, {"platform", "android"}, {"lastSeenMinutes", -100 - i}});
        }
        const Json seed{{"accounts",
                         {{{"id", "u-hostile"},
                           {"username", "hostile"},
                           {"password", "hostile-pass"},
                           {"email", "hostile@tarvo.test"},
                           {"status", "active"},
                           {"membershipMinutes", 43200},
                           {"deviceLimit", 1000},
                           {"devices", devices}}}}};
        // The file is a local, so it is flushed and closed when the constructor ends, before the
        // server reads it.
        QFile file(seedFile());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::fromStdString(seed.dump()));
        }
    }
    [[nodiscard]] QString seedFile() const { return _folder.filePath(QStringLiteral("seed.json")); }

    static constexpr int kBulk = 500;

private:
    QTemporaryDir _folder;
};

// The order of the bases matters: the seed is written before the server's fixture is built, and
// its temporary folder is deleted after that fixture has stopped the server. A member would be
// made too late for the first.
class DevicePageHostileServerTest : protected HostileDeviceSeed, public DevicePageDevServerTest {
protected:
    DevicePageHostileServerTest() : DevicePageDevServerTest(seedFile()) {}

    [[nodiscard]] long count(const char *id) const {
        const auto ids = listedIds();
        return std::count(ids.begin(), ids.end(), QString::fromLatin1(id));
    }
};

TEST_F(DevicePageHostileServerTest, ListsAndRemovesWhateverTheServerSends) {
    auto &state = openAccountPage(client, "hostile", "hostile-pass");
    ASSERT_EQ(state.errorText(), QString());
    const auto ids = listedIds();
    ASSERT_EQ(ids.size(), 12U + kBulk);
    EXPECT_EQ(state.currentDeviceId(), ids[0]);
    EXPECT_EQ(ids[1], QStringLiteral("future"));
    EXPECT_EQ(ids[2], QStringLiteral("markup"));
    // With 512 rows these are indexes 509, 510 and 511: the oldest bulk device, then never, then
    // past.
    EXPECT_EQ(ids[12 + kBulk - 3], QStringLiteral("bulk-499"));
    // Never seen counts as 1970, so it comes before a device last seen long before that.
    EXPECT_EQ(ids[12 + kBulk - 2], QStringLiteral("never"));
    EXPECT_EQ(ids.back(), QStringLiteral("past"));
    EXPECT_EQ(count("twin"), 2);
    EXPECT_EQ(state.slotCount(), QStringLiteral("512 / 1000"));

    const auto *model = state.devices();
    const auto role = [&](int row, DeviceListModel::Role r) { return model->data(model->index(row), r).toString(); };
    const auto row = [&](const char *id) {
        return static_cast<int>(std::find(ids.begin(), ids.end(), QString::fromLatin1(id)) - ids.begin());
    };
    EXPECT_EQ(role(row("markup"), DeviceListModel::nameRole), QStringLiteral("<b>bold</b> &amp; <img src=x>"));
    EXPECT_EQ(role(row("long"), DeviceListModel::nameRole).size(), 10000);
    EXPECT_EQ(role(row("never"), DeviceListModel::lastSeenTextRole), QStringLiteral("Last active: Not set"));

    // Ids that are path syntax reach the server as one component and remove that device alone.
    for (const char *id : {"a/b", "%2F", "twin"}) {
        SCOPED_TRACE(id);
        removeConfirmed(id);
        EXPECT_EQ(state.errorText(), QString());
        // Reloads so that the counts below come from the server and not from rows the page dropped
        // itself.
        state.refresh();
        settle();
        EXPECT_EQ(state.errorText(), QString());
    }
    EXPECT_EQ(count("a/b"), 0);
    EXPECT_EQ(count("%2F"), 0);
    EXPECT_EQ(count("twin"), 1);
    // Three of the 512 devices are gone, which leaves 509, or 9 and the 500 bulk ones.
    EXPECT_EQ(listedIds().size(), 9U + kBulk);
    // An id the client will not put in a path is refused before any request.
    removeConfirmed("..");
    EXPECT_EQ(state.errorText(), english("device_request_failed"));
    EXPECT_EQ(count(".."), 1);
}

} // namespace
} // namespace tarvo::testing
