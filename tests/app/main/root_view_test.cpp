// The entry's start-up task and the root view: diagnostics, installed version, "app_started", the
// scopes every page sees, and the real root view loaded offscreen.

#include "main/app_entry.hpp"
#include "app/services/control/control_test_support.hpp"
#include "qt_app_fixture.hpp"
#include "main/nivra_app.hpp"
#include "main/product_version.hpp"
#include "main/screens/frame/compact_layout.hpp"
#include "main/screens/nodes/simple_nodes_page.hpp"
#include "main/screens/screens_module.hpp"
#include "features/devices/devices_module.hpp"
#include "main/shell/app_shell.hpp"
#include "main/shell/shell_context.hpp"
#include "shell/shell_fakes.hpp"
#include "main/start_language.hpp"
#include "main/window_update_views.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/app_exception.hpp"
#include "features/control/control_gate.hpp"
#include "base/testing/fake_clock.hpp"
#include "ui/app_lifecycle.hpp"

#include <QLocale>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::app {
namespace {

// Covers both halves of the split: the text before the first plus becomes the version, and the
// whole rest must read as an integer to become the build number. "1.6.0+8+1" therefore leaves
// "8+1", which is no number, so the version is kept without a build; "2.0+-4" leaves "-4", which
// is accepted with its sign.
TEST(ProductVersionTest, SplitsAtTheFirstPlus) {
    struct Case {
        const char *text;
        QString version;
        std::optional<std::int64_t> build;
    };
    const Case cases[] = {
        {"1.6.0+81", QStringLiteral("1.6.0"), 81},
        {"1.6.0+beta", QStringLiteral("1.6.0"), std::nullopt},
        {"1.6.0+", QStringLiteral("1.6.0"), std::nullopt},
        {"1.6.0", QStringLiteral("1.6.0"), std::nullopt},
        {"1.6.0+8+1", QStringLiteral("1.6.0"), std::nullopt},
        {"2.0+-4", QStringLiteral("2.0"), -4},
    };
    for (const Case &c : cases) {
        const ProductVersion parsed = ProductVersion::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.version, c.version) << c.text;
        EXPECT_EQ(parsed.buildNumber, c.build) << c.text;
    }
}

// The static lookups accept a null object and fall back to fixed values, so a caller outside a
// scope still gets a version and a label. An existing scope answers with its own values, including
// the false for updates.
TEST(AppVersionScopeTest, WithoutAScopeTheVersionIsFixedAndUpdatesCount) {
    EXPECT_EQ(AppVersionScope::of(nullptr), QStringLiteral("1.0.2"));
    EXPECT_TRUE(AppVersionScope::supportsUpdatesOf(nullptr));
    EXPECT_EQ(AppVersionScope::labelOf(nullptr), QStringLiteral("v1.0.2"));

    AppVersionScope scope(QStringLiteral("1.5.3"), false);
    EXPECT_EQ(scope.label(), QStringLiteral("v1.5.3"));
    EXPECT_FALSE(AppVersionScope::supportsUpdatesOf(&scope));
    int changes = 0;
    QObject::connect(&scope, &AppVersionScope::changed, [&changes] { ++changes; });
    // The first update repeats the values the scope already holds and must stay silent; the second
    // changes the version and signals. That is why two calls add up to one change.
    scope.update(QStringLiteral("1.5.3"), false);
    scope.update(QStringLiteral("1.6.0"), false);
    EXPECT_EQ(changes, 1);
}

// The rules the cases pin down: the last matching argument wins, an argument beats the
// environment, and only the environment's text is trimmed in these cases. An argument with an
// unknown language does not fall back to the environment, so "--language=de" with "zh" set gives
// none. Codes are case-sensitive, and the value must follow the equals sign in the same argument.
TEST(DevelopmentStartLanguageTest, TheArgumentOrTheEnvironmentNamesTheLanguageOfTheRun) {
    struct Case {
        std::vector<std::string> arguments;
        const char *environment; // TARVO_DEV_LANGUAGE, or none
        std::optional<ui::AppLanguage> language;
    };
    const Case cases[] = {
        {{"--language=zh"}, nullptr, ui::AppLanguage::chinese},
        {{"--verbose", "--language=en"}, nullptr, ui::AppLanguage::english},
        {{"--language=en", "--language=ru"}, nullptr, ui::AppLanguage::russian},
        {{"--language=en"}, "zh", ui::AppLanguage::english},
        {{}, " zh ", ui::AppLanguage::chinese},
        {{}, nullptr, std::nullopt},
        {{}, "", std::nullopt},
        {{"--language=de"}, "zh", std::nullopt},
        {{"--language=chinese"}, nullptr, std::nullopt},
        {{"--language="}, nullptr, std::nullopt},
        {{"--language", "zh"}, nullptr, std::nullopt},
        {{}, "ZH", std::nullopt},
    };
    for (const Case &c : cases) {
        // The environment belongs to the whole process, so a case without a value has to unset the
        // variable; otherwise it would read what the case before it left behind.
        if (c.environment == nullptr) {
            qunsetenv("TARVO_DEV_LANGUAGE");
        } else {
            qputenv("TARVO_DEV_LANGUAGE", c.environment);
        }
#ifdef TARVO_DEV_BUILD
        const std::optional<ui::AppLanguage> expected = c.language;
#else
        const std::optional<ui::AppLanguage> expected; // a release build takes neither
#endif
        EXPECT_EQ(developmentStartLanguage(c.arguments), expected)
            << (c.arguments.empty() ? "" : c.arguments.back()) << " / " << (c.environment ? c.environment : "unset");
    }
    // Leaves no language behind for the tests that run later in this process.
    qunsetenv("TARVO_DEV_LANGUAGE");
}

// The root view's services with the shell over fakes; the control server answers nothing.
NivraApp::Services rootServices(Clock &clock, testing::ShellFakes &fakes) {
    // The factories below capture the clock and the fakes by reference, so both must outlive the
    // root view built from these services.
    return {.clock = &clock,
            .controlBaseUrl = QStringLiteral("https://control.example/"),
            .createControlClient =
                [&clock](const QString &url) {
                    // The clock is wrapped with the aliasing constructor over an empty shared
                    // pointer: the result points at the caller's clock but owns nothing, so
                    // releasing it never deletes a clock that lives in a fixture.
                    return control::ControlApiClient::create(
                        QUrl(url), {std::make_shared<testing::OfflineHttpClients>(), std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &clock)});
                },
            .shellServices =
                [&fakes](ui::AppNoticeHost &notices, QObject *) {
                    // Everything comes from the fakes except the notice host, which is the one
                    // handed to this factory.
                    auto services = fakes.services();
                    services.notices = &notices;
                    return services;
                },
            .assetFolder = {},
            .urlLauncher = nullptr,
            .afterNextFrame = {}};
}

// Builds entries over a temporary diagnostics folder and a fake shell. The engine is declared last
// and therefore destroyed first, while the fakes and the folder still exist.
class AppEntryTest : public testing::QtAppTest {
protected:
    QTemporaryDir folder;
    testing::ShellFakes fakes;
    QQmlEngine qml;

    // Makes the services of one entry. `diagnostics` chooses between a runtime writing to the
    // temporary folder and a start-up step that fails; `version` stands in for the product
    // version's source and may itself throw.
    AppEntry::Services services(bool diagnostics, std::function<QString()> version) {
        const QString path = folder.path();
        AppEntry::Services result{.startDiagnostics = {},
                                  .readProductVersion = std::move(version),
                                  .rootServices = [this](Clock &clock) { return rootServices(clock, fakes); },
                                  .startLanguage = std::nullopt};
        if (diagnostics) {
            // The path is copied into the closure. The body reads the path, the clock and the
            // generator without suspending first, and a QCoro task starts running when it is
            // called, so the references are used during the call itself. A suspension added before
            // that use would need all of them to live longer.
            result.startDiagnostics = [path](Clock &clock, RandomSource &random)
                -> QCoro::Task<std::shared_ptr<platforms::DiagnosticsRuntime>> {
                co_return platforms::DiagnosticsRuntime::fromDirectory(path, QStringLiteral("Test OS 10"), clock, random);
            };
        } else {
            result.startDiagnostics = [](Clock &, RandomSource &)
                -> QCoro::Task<std::shared_ptr<platforms::DiagnosticsRuntime>> {
                // The co_return after the throw is never reached, but it makes the lambda a
                // coroutine: the exception is kept in the returned task and comes out where the
                // task is awaited, not from the call.
                throw StateException(QStringLiteral("diagnostics folder unavailable"));
                co_return std::shared_ptr<platforms::DiagnosticsRuntime>();
            };
        }
        return result;
    }

    // Flushes before reading, so that lines still waiting to be written are part of the text. The
    // entry must have a log, which it lacks when diagnostics failed to start.
    QString logText(const AppEntry &entry) {
        await(entry.record().log->flush());
        return await(entry.record().log->tail()).join(u'\n');
    }
};

// The plain successful start: "1.6.0+81" is split into version and build, and both arrive in the
// record and in the logged event, while the version scope shows "v1.6.0".
TEST_F(AppEntryTest, StartsDiagnosticsReadsTheVersionAndLogsTheStart) {
    auto *entry = new AppEntry(qml, services(true, [] { return QStringLiteral("1.6.0+81"); }));
    NivraApp *root = entry->start();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(entry->record().version, QStringLiteral("1.6.0"));
    EXPECT_EQ(entry->record().buildNumber, 81);
    EXPECT_EQ(root->versionScope()->label(), QStringLiteral("v1.6.0"));
    // A default-constructed QLocale gives the process default, so number and date formats that
    // rely on it are expected to be en_US even though the interface starts in Russian.
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    EXPECT_TRUE(root->versionScope()->supportsUpdates());
    const QString log = logText(*entry);
    EXPECT_TRUE(log.contains(QLatin1String("\"event\":\"app_started\""))) << log.toStdString();
    // Matched as one run of text, so this also fixes the order of the fields and the build number
    // being written as a number without quotes. The system version is the text the fixture passed
    // to the runtime.
    EXPECT_TRUE(log.contains(QLatin1String("\"appVersion\":\"1.6.0\",\"appBuildNumber\":81,\"platform\":\"windows\","
                                           "\"systemVersion\":\"Test OS 10\"")))
        << log.toStdString();
}

// "beta" is no integer, so parsing yields no build number and the record stays at its 0; the
// version part does not depend on it.
TEST_F(AppEntryTest, ABuildNumberThatIsNotAnIntegerKeepsZeroWhileTheVersionIsTaken) {
    auto *entry = new AppEntry(qml, services(true, [] { return QStringLiteral("1.6.0+beta"); }));
    ASSERT_NE(entry->start(), nullptr);
    EXPECT_EQ(entry->record().version, QStringLiteral("1.6.0"));
    EXPECT_EQ(entry->record().buildNumber, 0);
}

// Three ways to have no version: the reader throws, it returns nothing, or the part before the
// plus is blank. In the last case the 81 is dropped as well, so the record never pairs the default
// version with a foreign build number.
TEST_F(AppEntryTest, AVersionThatCannotBeReadKeepsTheDefaultsAndIsLogged) {
    const std::function<QString()> readers[] = {
        []() -> QString { throw StateException(QStringLiteral("no resource")); },
        [] { return QString(); },
        [] { return QStringLiteral(" +81"); },
    };
    for (const auto &reader : readers) {
        auto *entry = new AppEntry(qml, services(true, reader));
        ASSERT_NE(entry->start(), nullptr);
        EXPECT_EQ(entry->record().version, QStringLiteral("1.5.3"));
        EXPECT_EQ(entry->record().buildNumber, 0);
        EXPECT_TRUE(logText(*entry).contains(QLatin1String("\"event\":\"app_version_read_failed\"")));
        // The entries share one engine and one folder, so each is removed before the next starts.
        delete entry;
    }
}

// An empty start language means Russian; a given one is in force as soon as start() returns.
TEST_F(AppEntryTest, TheRootViewStartsInTheLanguageOfTheRunOrInRussian) {
    for (const std::optional<ui::AppLanguage> start :
         {std::optional<ui::AppLanguage>(), std::optional(ui::AppLanguage::chinese)}) {
        AppEntry::Services withLanguage = services(true, [] { return QStringLiteral("1.6.0+81"); });
        withLanguage.startLanguage = start;
        auto *entry = new AppEntry(qml, std::move(withLanguage));
        NivraApp *root = entry->start();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->language(), start.value_or(ui::AppLanguage::russian));
        delete entry;
    }
}

// The diagnostics step throws here. The start goes on with neither runtime nor log, still reads
// the version, and writes nothing to the folder. logText() cannot be used in this test, since
// there is no log to read.
TEST_F(AppEntryTest, WithoutDiagnosticsTheRootViewStillMounts) {
    auto *entry = new AppEntry(qml, services(false, [] { return QStringLiteral("1.6.0+81"); }));
    NivraApp *root = entry->start();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(entry->record().runtime);
    EXPECT_FALSE(entry->record().log);
    EXPECT_EQ(entry->record().buildNumber, 81);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

// Loads the real Main.qml over a root object with fake services. Members are initialised in the
// order they are declared, and `app` is built from the clock, the fakes and the engine, so it has
// to stay below them; the view, declared last, is destroyed first.
class RootViewTest : public testing::QtAppTest {
protected:
    testing::FakeClock clock;
    testing::ShellFakes fakes;
    QQmlEngine qml;
    NivraApp *app = new NivraApp({QStringLiteral("1.5.3"), 67, nullptr, std::nullopt}, rootServices(clock, fakes), &qml);
    QQuickView view{&qml, nullptr};

    // The order matters: the gate settles first, then the QML modules are registered, and only
    // then is the source loaded, since Main.qml is loaded against what is registered by that time.
    void SetUp() override {
        // Nothing is stored, so the gate settles signed out once it has read the store.
        ASSERT_TRUE(spinUntil([this] { return gate().gateIdle(); }));
        registerScreensModule(qml);
        registerDevicesModule(qml);
        // Initial properties take effect only when the root object is created, so they must be set
        // before the source.
        view.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app)}});
        view.setSource(QUrl(QStringLiteral("qrc:/tarvo/app/Main.qml")));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.resize(480, 640);
    }

    // Finds an item by object name among the root's QObject descendants, shown or hidden; null
    // means that no such item exists. The call runs pending deletions, so a pointer fetched before
    // the view rebuilt something may be dead after it: fetch items again instead of keeping them.
    QQuickItem *item(const char *name) const {
        // Items a reloaded view left behind go first, so only the shown ones are found.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view.rootObject() == nullptr ? nullptr : view.rootObject()->findChild<QQuickItem *>(QLatin1String(name));
    }
    // A missing item yields a marker text, so a failed comparison tells it apart from an item
    // whose text is empty.
    QString textOf(const char *name) const {
        const QQuickItem *found = item(name);
        return found == nullptr ? QStringLiteral("<missing>") : found->property("text").toString();
    }
    // A shown item of the window's layers, looked for through the item tree (the layers' views
    // are their repeaters' items, not their children).
    QQuickItem *shownItem(const char *name) const {
        // A std::function is needed because the lambda calls itself by this name. The walk is
        // depth-first and returns the first match in child order.
        std::function<QQuickItem *(QQuickItem *)> walk = [&](QQuickItem *at) -> QQuickItem * {
            // A hidden item ends its whole branch, so a match is visible along with all its
            // ancestors.
            if (!at->isVisible()) {
                return nullptr;
            }
            if (at->objectName() == QLatin1String(name)) {
                return at;
            }
            for (QQuickItem *child : at->childItems()) {
                if (QQuickItem *found = walk(child)) {
                    return found;
                }
            }
            return nullptr;
        };
        return view.rootObject() == nullptr ? nullptr : walk(view.rootObject());
    }
    // The casts here and in shell() are not checked: `app` must be alive and hold the real gate.
    // Neither may be called once a test has deleted `app`.
    control::ControlGate &gate() const { return *qobject_cast<control::ControlGate *>(app->gate()); }
    AppShell &shell() const { return *qobject_cast<AppShell *>(gate().shell()); }
};

TEST_F(RootViewTest, ShowsTheTitleVersionAndTheShellInRussianAtFirst) {
    EXPECT_EQ(view.title(), QStringLiteral("Tarvo"));
    EXPECT_EQ(textOf("app-version-label"), QStringLiteral("v1.5.3"));
    EXPECT_EQ(textOf("home-connection-label"), QStringLiteral("Подключить"));
    EXPECT_EQ(app->language(), ui::AppLanguage::russian);
}

// The first frame pays for what it shows: the sign-in screen and the update views are made when
// they are first shown.
TEST_F(RootViewTest, TheFirstScreenHoldsNeitherTheSignInScreenNorTheUpdateViews) {
    // The connection label proves that the view has loaded, so the nulls after it mean "not
    // created". A merely hidden item would still be found by item().
    EXPECT_NE(item("home-connection-label"), nullptr);
    EXPECT_EQ(item("control-login-title"), nullptr);
    EXPECT_EQ(item("update-layer"), nullptr);
}

// Checks first that the version, the idle gate and the control client reached the shell's inputs,
// then changes the language twice. Each text is looked up anew, because a change may replace the
// items that show it.
TEST_F(RootViewTest, TheShellsLanguageChangeRebuildsTheWindowsTexts) {
    const AppShellInputs &inputs = shell().context().inputs;
    EXPECT_EQ(inputs.version, QStringLiteral("1.5.3"));
    EXPECT_EQ(inputs.buildNumber, 67);
    EXPECT_TRUE(inputs.gateIdle);
    EXPECT_EQ(inputs.controlClient, app->controlClient());
    await(shell().context().lifecycle.setLanguage(ui::AppLanguage::english));
    EXPECT_EQ(textOf("home-connection-label"), QStringLiteral("Connect"));
    EXPECT_EQ(item("bottom-navigation-home")->property("label").toString(), QStringLiteral("Home"));
    await(shell().context().lifecycle.setLanguage(ui::AppLanguage::chinese));
    EXPECT_EQ(textOf("home-connection-label"), QStringLiteral("连接"));
    EXPECT_EQ(app->languageScope()->code(), QStringLiteral("zh"));
    // The change goes beyond the window: the tray is told too, under the language's name and not
    // its code.
    EXPECT_EQ(fakes.tray->languages.back(), QStringLiteral("chinese"));
}

TEST_F(RootViewTest, TheHomeScreenShowsTheShellsNodesAndItsButtonReachesTheShell) {
    auto &context = shell().context();
    await(context.control.applyControlNodes(testing::directoryOf({"DE 1", "NL 2"})));
    // Signed out, the simple card names the selected (first) node by its ordinary name: these
    // nodes have no country, so they are the numbered "other" nodes.
    EXPECT_EQ(textOf("home-node-label"), QStringLiteral("Другой узел 1"));
    // Connected, the button disconnects.
    context.state._connectionState = connection::ConnectionState::connected;
    context.viewUpdate();
    QObject *button = item("home-connection-button")->property("controller").value<QObject *>();
    ASSERT_NE(button, nullptr);
    // The press is called by name through the meta-object, as QML would do it. The disconnect
    // finishes later, hence the wait; exactly one engine stop must come of it.
    QMetaObject::invokeMethod(button, "press");
    EXPECT_TRUE(spinUntil([&context] {
        return context.state._connectionState == connection::ConnectionState::disconnected;
    }));
    EXPECT_EQ(fakes.engineLog->stops, 1);
}

// Signed out, a connect from the node page as it was first shown closes that page, before the
// connect asks for the sign-in.
TEST_F(RootViewTest, ASignedOutConnectFromTheFirstShownNodePageClosesIt) {
    auto &context = shell().context();
    await(context.control.applyControlNodes(testing::directoryOf({"DE 1", "NL 2"})));
    context.nodeList.openNodes();
    // One page above the home screen counts as depth 1, so the depth of 0 awaited at the end means
    // the node page has closed.
    ui::PageNavigator &navigator = *app->navigator();
    ASSERT_EQ(navigator.depth(), 1);
    QObject *page = navigator.top();
    ASSERT_NE(qobject_cast<SimpleNodesPage *>(page), nullptr);
    const QString nodeId = context.state._nodes.at(0).controlNodeId.value_or(QString());
    QMetaObject::invokeMethod(page, "connectNode", Q_ARG(QString, nodeId));
    EXPECT_TRUE(spinUntil([&navigator] { return navigator.depth() == 0; }));
}

// Follows the section in the shell's state and the items on screen together, in both directions.
TEST_F(RootViewTest, TheFramesBottomBarSwitchesBetweenTheHomeAndTheAccountScreen) {
    ASSERT_NE(app->frame(), nullptr);
    EXPECT_NE(item("home-connection-button"), nullptr);
    app->frame()->selectAccount();
    EXPECT_EQ(shell().state()._section, AppSection::settings);
    EXPECT_EQ(item("home-connection-button"), nullptr);
    EXPECT_NE(item("settings-login-button"), nullptr); // signed out
    app->frame()->back();
    EXPECT_EQ(shell().state()._section, AppSection::home);
    EXPECT_NE(item("home-connection-button"), nullptr);
    // The account screen may take a few turns of the event loop to go, so its absence is awaited
    // and not checked at once.
    EXPECT_TRUE(spinUntil([this] { return item("settings-login-button") == nullptr; }));
}

// Two kinds of notice: one without an action offers the close button, one with an action offers
// that action in its place. The markup in the first text must come out literally.
TEST_F(RootViewTest, NoticesFloatAboveTheContentAsPlainText) {
    EXPECT_EQ(item("app-notice"), nullptr); // nothing of a notice exists before one is shown
    app->notices()->showAppNotice(QStringLiteral("<b>Saved</b>"), std::nullopt, ui::AppNoticeTone::success);
    QQuickItem *notice = item("app-notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(textOf("app-notice-text"), QStringLiteral("<b>Saved</b>"));
    EXPECT_EQ(item("app-notice-text")->property("textFormat").toInt(), 0); // Text.PlainText
    EXPECT_TRUE(item("app-notice-close")->isVisible());
    EXPECT_FALSE(item("app-notice-action")->isVisible());

    app->notices()->showAppNotice(QStringLiteral("Failed"), ui::AppNoticeAction{QStringLiteral("Retry"), [] {}},
                                  ui::AppNoticeTone::danger);
    EXPECT_EQ(textOf("app-notice-action"), QStringLiteral("Retry"));
    EXPECT_FALSE(item("app-notice-close")->isVisible());
    EXPECT_EQ(item("app-notice-icon")->property("source").toUrl(),
              QUrl(QStringLiteral("qrc:/tarvo/app/icons/notice-danger.svg")));

    app->notices()->dragReleased(0, 1); // ignored: the notice has an action
    // A notice with an action does not time out: it is still there after the full display time has
    // passed on the fake clock.
    clock.advance(ui::AppNoticeHost::kDisplayTime);
    EXPECT_NE(item("app-notice"), nullptr);
}

// The update's disconnect question comes while its download overlay covers the window: the user
// sees it above the overlay and answers it there.
TEST_F(RootViewTest, TheUpdatesDisconnectQuestionShowsAboveItsDownloadOverlay) {
    // The root object takes the window's size, and the window must really be exposed before a
    // mouse click can be delivered to it.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    WindowUpdateViews &views = *app->updateViews();
    UpdateProgressOverlay overlay(QStringLiteral("Downloading update…"), QStringLiteral("Version: 1.7.0"));
    // The overlay is passed as a local object and the future settles when it is hidden, so
    // hideOverlay() has to run before the overlay leaves scope.
    const async::Future<void> ended = views.showOverlay(overlay);
    ASSERT_TRUE(spinUntil([this] { return shownItem("update-overlay") != nullptr; }));
    // Kept apart from the test's frame: a question still open when the test ends is answered later.
    const auto answer = std::make_shared<std::optional<bool>>();
    async::spawn([&views, answer]() -> QCoro::Task<void> {
        auto asking = views.confirm({.title = QStringLiteral("Install update?"),
                                     .message = QStringLiteral("Tarvo will safely disconnect the VPN first."),
                                     .confirmLabel = QStringLiteral("Disconnect and install"),
                                     .cancelLabel = QStringLiteral("Later")});
        *answer = co_await asking;
    });
    QQuickItem *confirm = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // Being visible is not enough: until layout gives the button a width, its computed centre
        // would lie on its edge and the click could miss.
        confirm = shownItem("confirmation-dialog-confirm");
        return confirm != nullptr && confirm->width() > 0;
    }));
    // Turns the button's own centre into window coordinates. A button of 120 by 40 placed at (200,
    // 300) has its centre at (60, 20) in itself and at (260, 320) in the window.
    const QPointF centre = confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    // The click goes to the window, not to the button, so an overlay lying above the question
    // would take it and no answer would arrive.
    EXPECT_TRUE(spinUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, std::optional(true));
    views.hideOverlay(overlay);
    EXPECT_TRUE(ended.isSettled());
}

// While the download overlay or the update prompt covers the window, the window's back keys never
// reach the screen beneath: the overlay and a mandatory prompt ignore them, an optional prompt
// closes as "Later".
TEST_F(RootViewTest, TheBackKeysNeverReachTheScreenUnderTheUpdatesViews) {
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Key presses go to the item with active focus, and an item can have that only in an active
    // window.
    view.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    WindowUpdateViews &views = *app->updateViews();
    // The back shortcut depends on the platform, so its first key combination is taken apart below
    // into a key and its modifiers.
    const QKeySequence back(QKeySequence::Back);
    struct Key {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier},
        {"back", Qt::Key(back[0].key()), back[0].keyboardModifiers()},
    };
    struct Shown {
        const char *name;
        std::optional<bool> mandatoryPrompt; // none: the overlay
    };
    // Three covers with two keys each make six runs.
    const Shown covers[] = {{"overlay", std::nullopt}, {"mandatory prompt", true}, {"optional prompt", false}};
    for (const Shown &shown : covers) {
        for (const Key &key : keys) {
            SCOPED_TRACE(std::string(shown.name) + ", " + key.name);
            // Each run starts on the account screen, because back leads from there to home: a key
            // that slipped through would show as a changed section.
            app->frame()->selectAccount();
            UpdateProgressOverlay overlay(QStringLiteral("Downloading update…"), QStringLiteral("Version: 1.7.0"));
            UpdatePrompt prompt({.title = QStringLiteral("A new Tarvo version is available"),
                                 .body = QStringLiteral("Version: 1.7.0"),
                                 .mandatory = shown.mandatoryPrompt.value_or(false),
                                 .laterText = QStringLiteral("Later"),
                                 .installText = QStringLiteral("Download and install")});
            const auto answer = std::make_shared<std::optional<bool>>();
            if (shown.mandatoryPrompt) {
                async::spawn([&views, &prompt, answer]() -> QCoro::Task<void> {
                    auto asking = views.prompt(prompt);
                    *answer = co_await asking;
                });
            } else {
                static_cast<void>(views.showOverlay(overlay));
            }
            // This name hides the fixture's item() for the rest of the loop body; lookups here go
            // through shownItem().
            const char *item = shown.mandatoryPrompt ? "update-prompt" : "update-overlay";
            // Waits for focus as well as for visibility, as a key sent earlier would not reach the
            // cover being tested.
            ASSERT_TRUE(spinUntil([&] { return shownItem(item) != nullptr && shownItem(item)->hasActiveFocus(); }));
            QTest::keyClick(&view, key.key, key.modifiers);
            QCoreApplication::processEvents();
            EXPECT_EQ(shell().state()._section, AppSection::settings);
            // Comparing the optional with false holds only for the optional prompt; an empty
            // optional, the overlay's case, is not equal to false. The next branch tests for a
            // value, which by then can only be the mandatory prompt.
            if (shown.mandatoryPrompt == false) {
                EXPECT_EQ(*answer, std::optional(false));
            } else if (shown.mandatoryPrompt) {
                EXPECT_FALSE(answer->has_value());
                // The key left the mandatory prompt open, so the test answers it itself to clear
                // the window.
                prompt.install();
            } else {
                EXPECT_NE(shownItem(item), nullptr);
                views.hideOverlay(overlay);
            }
            // The prompt and the overlay are locals of this run, so the view showing them must be
            // gone before they are destroyed and the next cover appears.
            ASSERT_TRUE(spinUntil([&] { return shownItem(item) == nullptr; }));
        }
    }
}

// Deletes the root object in the middle of a stop that the fake backend holds back, then lets the
// stop finish.
TEST_F(RootViewTest, TheAppMayGoWhileTheShellStopsAConnection) {
    auto &state = shell().context().state;
    state._connectionState = connection::ConnectionState::connected;
    fakes.backend->running = true;
    fakes.backend->heldStop.emplace();
    // A copy of the held stop, so that the test can complete it after the app has been deleted.
    auto held = *fakes.backend->heldStop;
    auto stopping = testing::started(shell().context().control.disconnectForControlPolicy());
    // Sets the member to null as it deletes, so the fixture keeps no dangling pointer. From here
    // on neither `state` nor the shell's accessors may be used.
    delete std::exchange(app, nullptr);
    held.complete();
    // The rest of the stop runs from the event loop, so a few turns are given to it before the
    // result is checked.
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(stopping->done);
    // Every engine stop that began has also ended, and the expired weak pointer shows that nothing
    // still holds the engine.
    EXPECT_EQ(fakes.engineLog->stops, fakes.engineLog->stopsEnded);
    EXPECT_TRUE(fakes.engine.expired());
}

} // namespace
} // namespace tarvo::app
