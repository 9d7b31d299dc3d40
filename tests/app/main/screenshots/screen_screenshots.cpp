// Draws the main screens in a real window, each listed state in Russian, Chinese and English at
// 470 × 780 and at the narrowest checked size, 360 × 580, and saves them as
// "<screen>-<ru|zh|en>-<state>.png" (the narrow ones with "-360x580"), with one sheet per state and
// size holding the three languages side by side, in the folder it is given:
//   tarvo_screen_screenshots OUTPUT_FOLDER
// Every frame is checked: no visible text elides (but the over-long node name of the home card)
// or is cut by a clipping parent or the window, a text fits its box, two texts of one layer do not
// overlap, no text holds a glyph its font cannot draw, and every text is plain text; the home screen
// fits a 470 × 780 window without scrolling. Exits 1 on a fault or when a frame cannot be saved.

#include "node_screen_inputs.hpp"
#include "screen_inputs.hpp"
#include "screen_test_kit.hpp"
#include "screenshot_files.hpp"

#include "main/screens/frame/compact_layout.hpp"
#include "main/screens/frame/support_telegram_button.hpp"
#include "main/screens/home/home_page.hpp"
#include "main/screens/nodes/nodes_page.hpp"
#include "main/screens/nodes/simple_nodes_page.hpp"

#include "domain/node/ordinary_node_names.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>

#include <cstdio>
#include <functional>

namespace {

using namespace tarvo;
using app::AppSection;
using connection::ConnectionState;

node::NodeInfo node() {
    node::NodeInfo info;
    info.name = QStringLiteral("Tokyo 3 · Premium route with a long name for the card");
    info.exitCountryCode = QStringLiteral("JP");
    info.stability = QStringLiteral("available");
    info.available = true;
    info.latency = 128;
    return info;
}

control::ControlNotification banner() {
    control::ControlNotification notification;
    notification.id = QStringLiteral("n-1");
    notification.kind = QStringLiteral("membership");
    notification.priority = QStringLiteral("important");
    notification.showBanner = true;
    notification.titleZh = QStringLiteral("会员将在 3 天后到期");
    notification.titleRu = QStringLiteral("Подписка заканчивается через 3 дня");
    notification.titleEn = QStringLiteral("Your membership ends in 3 days");
    notification.bodyZh = QStringLiteral("续费后即可继续使用所有节点。");
    notification.bodyRu = QStringLiteral("Продлите её, чтобы и дальше пользоваться всеми узлами.");
    notification.bodyEn = QStringLiteral("Renew it to keep using every node.");
    return notification;
}

// A node page pushed over the home screen, with the values the shell would hand it.
struct NodeScreens {
    tarvo::testing::ScreenServices &services;
    tarvo::testing::ScreenWindow &window;
    tarvo::testing::NodesShell &shell;

    app::NodesPage *pushFull() {
        auto *page = new app::NodesPage({.language = &services.language,
                                         .navigator = &services.navigator,
                                         .modals = &services.modals,
                                         .notices = &services.notices},
                                        shell.inputs());
        services.navigator.push(page, ui::viewOf(page));
        return page;
    }
    // The simple list as the shell builds it: grouped by country, numbered within a country.
    void pushSimple(const std::vector<std::pair<QString, std::optional<QString>>> &nodes, std::optional<QString> connected) {
        std::vector<node::OrdinaryNameSource> sources;
        for (const auto &[id, country] : nodes) {
            sources.push_back({country, id});
        }
        const QStringList names = node::ordinaryNodeNames(sources, ui::appLanguageName(services.language.language()));
        const ui::AppTextContext text(&services.language);
        app::SimpleNodesPageInputs inputs{
            .title = text.t(QStringLiteral("choose_node")),
            .emptyText = text.t(QStringLiteral("no_available_nodes")),
            .connectLabel = text.t(QStringLiteral("connect")),
            .connectedLabel = text.t(QStringLiteral("connected")),
            .connectingLabel = text.t(QStringLiteral("connecting")),
            .choices = {},
            .connectedNodeId = std::move(connected),
            .busy = false,
            .onConnect = [](QString) -> QCoro::Task<void> { co_return; },
        };
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            inputs.choices.push_back({nodes[i].first, names[static_cast<qsizetype>(i)], nodes[i].second});
        }
        auto *page = new app::SimpleNodesPage(&services.language, services.navigator, std::move(inputs));
        services.navigator.push(page, ui::viewOf(page));
    }
};

node::NodeInfo listed(int i, const char *country, const char *stability, std::optional<int> latency, bool available) {
    node::NodeConnection connection;
    connection.name = QStringLiteral("node-%1").arg(i);
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = 20000 + i;
    connection.protocol = QStringLiteral("vless");
    connection.uuid = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    connection.security = QStringLiteral("reality");
    node::NodeInfo info;
    info.profile = node::NodeProfile(connection);
    info.controlNodeId = QStringLiteral("n%1").arg(i);
    info.exitCountryCode = QString::fromLatin1(country);
    info.stability = QString::fromLatin1(stability);
    info.latency = latency;
    info.available = available;
    return info;
}

// The full list while a test of all nodes runs: every kind of card.
void fullList(tarvo::testing::NodesShell &shell) {
    shell.nodes = {
        listed(0, "JP", "available", 62, true),   listed(1, "DE", "available", 250, true),
        listed(2, "US", "available", 480, true),  listed(3, "SG", "available", 930, true),
        listed(4, "NL", "unavailable", std::nullopt, false), listed(5, "FI", "testing", std::nullopt, false),
        listed(6, "GB", "queued", std::nullopt, false),      listed(7, "FR", "queued", std::nullopt, false),
        listed(8, "SE", "pending", std::nullopt, false),
    };
    const char *names[] = {"Tokyo 3 · Premium", "Frankfurt 1", "New York 2", "Singapore 1", "Amsterdam <b>4</b>",
                           "Helsinki 1", "London 2", "Paris 1", "Stockholm 1"};
    for (std::size_t i = 0; i < shell.nodes.size(); ++i) {
        shell.nodes[i].name = QString::fromUtf8(names[i]);
    }
    shell.nodes[4].probeError = QStringLiteral("probe_timeout");
    shell.selectedIndex = 0;
    shell.state = ConnectionState::connected;
    shell.probing = true;
}

// One state: how the home inputs and the frame look, and what is opened over them.
struct State {
    const char *screen;
    const char *name;
    std::function<void(tarvo::testing::HomeCalls &)> home;
    std::int64_t bell = 0; // the frame's bell count
    int width = 0;          // a fixed window width instead of the two sizes
    bool routeSheet = false;
    bool page = false;
    // A node page pushed over the home screen.
    std::function<void(NodeScreens &)> nodes = {};
};

void signedInSpecial(tarvo::testing::HomeCalls &calls) {
    calls.signedIn = true;
    calls.base.simpleView = false;
    calls.base.selectedNode = node();
}

// The same under a node page, with a node name that fits the home card.
void signedInSpecialUnderPage(tarvo::testing::HomeCalls &calls) {
    signedInSpecial(calls);
    calls.base.selectedNode->name = QStringLiteral("Tokyo 3");
}

std::vector<State> states() {
    std::vector<State> list = {
        {"home", "signed-out", [](tarvo::testing::HomeCalls &) {}},
        {"home", "ordinary-tun-on",
         [](tarvo::testing::HomeCalls &c) {
             c.signedIn = true;
             c.base.trafficMode = connection::ConnectionTrafficMode::tun;
             c.base.selectedNode = node();
             c.base.simpleNodeName =
                 node::ordinaryNodeNames({{node().exitCountryCode, QStringLiteral("jp-1")}}, c.base.languageName).value(0);
         }},
        {"home", "banner-support-unread",
         [](tarvo::testing::HomeCalls &c) {
             signedInSpecial(c);
             c.base.bannerNotification = banner();
             c.base.supportUnreadCount = 3;
         }},
        {"home", "banner-support-diagnostic",
         [](tarvo::testing::HomeCalls &c) {
             signedInSpecial(c);
             c.base.bannerNotification = banner();
             c.base.lastFailedAttemptId = QStringLiteral("attempt-7");
         }},
        {"home", "route-sheet", signedInSpecial, 0, 0, true},
        {"home", "empty-no-nodes",
         [](tarvo::testing::HomeCalls &c) {
             signedInSpecial(c);
             c.base.selectedNode.reset();
             c.base.noNodes = true;
         }},
        {"home", "empty-automatic",
         [](tarvo::testing::HomeCalls &c) {
             signedInSpecial(c);
             c.base.selectedNode.reset();
         }},
        {"secondary-page", "telegram", [](tarvo::testing::HomeCalls &) {}, 0, 0, false, true},
        {"frame", "bell-0", signedInSpecial, 0},
        {"frame", "bell-7", signedInSpecial, 7},
        {"frame", "bell-100", signedInSpecial, 100},
        {"frame", "wide", signedInSpecial, 7, 1200},
        {"nodes", "full-list", signedInSpecialUnderPage, 0, 0, false, false,
         [](NodeScreens &n) {
             fullList(n.shell);
             n.pushFull();
         }},
        {"nodes", "sheet-connected", signedInSpecialUnderPage, 0, 0, false, false,
         [](NodeScreens &n) {
             fullList(n.shell);
             n.shell.probing = false;
             n.pushFull()->showNodeActions(0, true);
         }},
        {"nodes", "sheet-other", signedInSpecialUnderPage, 0, 0, false, false,
         [](NodeScreens &n) {
             fullList(n.shell);
             n.shell.probing = false;
             n.pushFull()->showNodeActions(4, false);
         }},
        {"nodes", "chips-scrolled", signedInSpecialUnderPage, 0, 0, false, false,
         [](NodeScreens &n) {
             fullList(n.shell);
             n.shell.probing = false;
             n.shell.filter = QStringLiteral("SG");
             n.pushFull();
             n.window.waitForFrame();
             QMetaObject::invokeMethod(n.window.find(QStringLiteral("node-country-chips")), "positionViewAtEnd");
         }},
        {"nodes", "empty", signedInSpecialUnderPage, 0, 0, false, false, [](NodeScreens &n) { n.pushFull(); }},
        {"simple-nodes", "grouped", [](tarvo::testing::HomeCalls &) {}, 0, 0, false, false,
         [](NodeScreens &n) {
             n.pushSimple({{QStringLiteral("jp-1"), QStringLiteral("JP")},
                           {QStringLiteral("de-1"), QStringLiteral("DE")},
                           {QStringLiteral("de-2"), QStringLiteral("DE")},
                           {QStringLiteral("x-1"), std::nullopt},
                           {QStringLiteral("us-1"), QStringLiteral("US")},
                           {QStringLiteral("us-2"), QStringLiteral("US")}},
                          QStringLiteral("jp-1"));
         }},
        {"simple-nodes", "empty", [](tarvo::testing::HomeCalls &) {}, 0, 0, false, false,
         [](NodeScreens &n) { n.pushSimple({}, std::nullopt); }},
    };
    for (const auto &[state, name] : {std::pair{ConnectionState::disconnected, "special-disconnected"},
                                      {ConnectionState::connecting, "special-connecting"},
                                      {ConnectionState::connected, "special-connected"},
                                      {ConnectionState::disconnecting, "special-disconnecting"}}) {
        list.push_back({"home", name, [state](tarvo::testing::HomeCalls &c) {
                            signedInSpecial(c);
                            c.base.connectionState = state;
                        }});
    }
    return list;
}

// The home screen's content fits the default window whole: its scrolling area has nothing to scroll.
QStringList homeFitFaults(const tarvo::testing::ScreenWindow &window) {
    const QQuickItem *scroller = window.find(QStringLiteral("home-content"));
    while (scroller != nullptr && !scroller->inherits("QQuickFlickable")) {
        scroller = scroller->parentItem();
    }
    if (scroller == nullptr) {
        return {QStringLiteral("the home screen's content lies in no scrolling area")};
    }
    const double content = scroller->property("contentHeight").toDouble();
    if (content > scroller->height() + 0.5) {
        return {QStringLiteral("the home screen does not fit: %1 of content in %2").arg(content).arg(scroller->height())};
    }
    return {};
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QSG_FIXED_ANIMATION_STEP", "1"); // the frames of the burst are the same in every run
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvo_screen_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(output.path())) {
        return 1;
    }
    int status = 0;
    for (const State &state : states()) {
        const std::vector<QSize> sizes = state.width > 0 ? std::vector<QSize>{{state.width, 780}}
                                                         : std::vector<QSize>{{470, 780}, {360, 580}};
        for (const QSize size : sizes) {
            const QString suffix = size == QSize(360, 580) ? QStringLiteral("-360x580") : QString();
            std::vector<QImage> languages;
            for (const ui::AppLanguage language : {ui::AppLanguage::russian, ui::AppLanguage::chinese,
                                                   ui::AppLanguage::english}) {
                tarvo::testing::NodesShell nodesShell;
                tarvo::testing::ScreenServices services;
                services.language.setLanguage(language);
                tarvo::testing::FakeUrlLauncher launcher;
                tarvo::testing::FramedHome screens(services);
                tarvo::testing::HomeCalls calls;
                calls.base.languageName = ui::appLanguageName(language);
                state.home(calls);
                tarvo::testing::ScreenWindow window(services, size);
                // Every screen is drawn in the main window's frame, as the shell shows it.
                tarvo::testing::FrameCalls frameCalls;
                frameCalls.signedIn = calls.signedIn;
                frameCalls.notificationUnreadCount = state.bell;
                frameCalls.supportUnreadCount = calls.signedIn ? 2 : 0;
                frameCalls.languageName = calls.base.languageName;
                screens.setInputs(calls, frameCalls);
                const bool shown = window.show(&screens.frame);
                if (state.routeSheet) {
                    screens.home.showRouteModePicker();
                }
                if (state.page) {
                    window.pushDemoPage(new app::SupportTelegramButton(
                        {.language = &services.language, .launcher = &launcher.client(), .notices = &services.notices}));
                }
                if (state.nodes) {
                    NodeScreens nodeScreens{services, window, nodesShell};
                    state.nodes(nodeScreens);
                }
                for (int frameCount = 0; frameCount < 3; ++frameCount) { // images and layouts settle
                    window.waitForFrame();
                }
                const QString file = output.filePath(QStringLiteral("%1-%2-%3%4.png")
                                                         .arg(QLatin1String(state.screen), services.language.code(),
                                                              QLatin1String(state.name), suffix));
                // The home card's node name is a server's, made over-long on purpose; under the node
                // pages the home shows a name that fits.
                const bool home = QLatin1String(state.screen) == QLatin1String("home");
                tarvo::testing::TextLayoutOptions options;
                if (!state.nodes) {
                    options.mayElide = {QStringLiteral("node-row-name")};
                }
                const QStringList fit = home && size == QSize(470, 780) ? homeFitFaults(window) : QStringList();
                if (!tarvo::testing::saveCheckedScreenshot(window, shown, file, languages, options, fit)) {
                    status = 1;
                }
            }
            const QString sheet = output.filePath(
                QStringLiteral("%1-%2%3-sheet.png").arg(QLatin1String(state.screen), QLatin1String(state.name), suffix));
            if (!tarvo::testing::sideBySide(languages).save(sheet)) {
                status = 1;
            }
        }
    }
    return status;
}
