// The full node list fed for real: the nodes of a lease from the dev control server over HTTPS,
// their share links read by the subscription parser, and a single test from the actions sheet
// run by the real probe service against nodes served by the stand-in core on loopback. Names with
// markup stay literal on the cards, in the sheet and on the simple list.

#include "loopback_ports.hpp"
#include "node_screen_inputs.hpp"
#include "screen_test_kit.hpp"

#include "dev_control_server_process.hpp"

#include "base/http/curl_http_client.hpp"
#include "platforms/factories/platform_factories.hpp"
#include "platforms/process/qt_process_runner.hpp"
#include "main/screens/nodes/nodes_page.hpp"
#include "main/screens/nodes/simple_nodes_page.hpp"
#include "services/subscription/subscription_service.hpp"
#include "base/time/system_clock.hpp"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

const QString kMarkupName = QStringLiteral("<b>Alpha</b> &amp; <img src=x>");

// One stand-in core serving a direct mixed inbound on the port: a node that answers.
class StandInNode {
public:
    // Tries up to five ports, writing the config anew and restarting the process for each, and
    // returns once the node accepts a connection. Callers can therefore use port() straight after
    // construction.
    explicit StandInNode(const QString &folder) {
        for (int start = 0; start < 5 && !_listening; ++start) { // a parallel test may take the port first
            _port = testing::unusedLoopbackPort();
            const QString path = QDir(folder).filePath(QStringLiteral("node.json"));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(
                nlohmann::ordered_json{{"inbounds", {{{"type", "mixed"}, {"tag", "node"}, {"listen", "127.0.0.1"},
                                                      {"listen_port", _port}}}},
                                       {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}}
                    .dump()));
            // Closing writes out what QFile still buffers; the process started below reads the
            // file at once.
            file.close();
            // A QProcess that is still running cannot be started again, so a try whose port never
            // answered is ended first. In the first round nothing runs yet.
            _process.kill();
            _process.waitForFinished();
            _process.start(QStringLiteral(TARVO_STAND_IN_CORE), {QStringLiteral("run"), QStringLiteral("-c"), path});
            _listening = _process.waitForStarted() && listens();
        }
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(_listening) << "the stand-in node did not serve its port";
    }
    // Waiting after the kill lets the process end before its QProcess is destroyed and before the
    // test removes the folder with the config.
    ~StandInNode() {
        _process.kill();
        _process.waitForFinished();
    }
    [[nodiscard]] quint16 port() const { return _port; }

private:
    // Polls the port by connecting to it, for up to 30 seconds. It gives up early when the process
    // has exited, as it would if it could not take the port, so that the next try need not wait
    // for the deadline.
    bool listens() {
        QDeadlineTimer deadline(std::chrono::seconds(30));
        // No event loop runs here, so the short waitForFinished at the end of the loop does two
        // jobs: it spaces the attempts and lets QProcess notice an exit, which state() then
        // reports.
        while (!deadline.hasExpired() && _process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, _port);
            if (socket.waitForConnected(200)) {
                return true;
            }
            (void)_process.waitForFinished(20);
        }
        return false;
    }

    QProcess _process;
    quint16 _port = 0;
    // Ends the retry loop of the constructor; still false after the fifth try, it fails the test.
    bool _listening = false;
};

// The fragment is appended as it stands, so a caller must pass it percent-encoded already, as
// "%3Cb%3EAlpha%3C%2Fb%3E" is for a name in bold tags.
std::string shareLink(quint16 port, const char *fragment) {
    return "vless://6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b@127.0.0.1:" + std::to_string(port) +
           "?encryption=none&security=none&type=tcp#" + fragment;
}

// The demo data with two lease nodes: one served by the stand-in node, one on a port that refuses.
QString writeSeed(const QTemporaryDir &folder, quint16 served, quint16 refused) {
    QFile demo(QStringLiteral(TARVO_DEMO_SEED_FILE));
    EXPECT_TRUE(demo.open(QIODevice::ReadOnly));
    auto seed = nlohmann::ordered_json::parse(demo.readAll().toStdString());
    // Only the nodes are replaced; the rest of the demo data stays, including the account the test
    // signs in with. The explicit array() keeps the outer list from being read as an object. Node
    // A's lease name is longer than the name in its link, so the test can tell which of the two a
    // card shows.
    seed["nodes"] = nlohmann::ordered_json::array({
        {{"id", "node-a"}, {"name", kMarkupName.toStdString()}, {"protocol", "vless"}, {"countryCode", "DE"},
         {"config", shareLink(served, "%3Cb%3EAlpha%3C%2Fb%3E")}},
        {{"id", "node-b"}, {"name", "Bravo"}, {"protocol", "vless"}, {"countryCode", "JP"},
         {"config", shareLink(refused, "Bravo")}},
    });
    const QString path = folder.filePath(QStringLiteral("seed.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is closed, and so written out, when it goes out of scope on return, before the
    // server is given the path.
    file.write(QByteArray::fromStdString(seed.dump(2)));
    return path;
}

TEST(NodesPageDevServerTest, ALeasedNodeTestedFromTheSheetUpdatesOnlyItsCard) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // No core is installed under this home: the probe service tests each node by connecting to it.
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    StandInNode served(folder.path());
    const quint16 refused = testing::unusedLoopbackPort();
    testing::DevControlServerProcess server({.tls = true, .seedFile = writeSeed(folder, served.port(), refused)});
    // The path is known only once the server object exists, and signing in below is the first
    // exchange over HTTPS.
    qputenv("TARVO_DEV_CA_FILE", server.certificateFile().toUtf8());
    const testing::SignedInSession signedIn = testing::signInDemoAccount(server.url());
    const control::ControlLease lease =
        testing::awaitTask(signedIn.session.client->acquireLease(signedIn.session.deviceToken));
    ASSERT_TRUE(lease.allowed);
    // Both nodes are addressed by position further down, so a shorter list must end the test here.
    ASSERT_EQ(lease.nodes.size(), 2U);

    testing::NodesShell shell;
    for (const control::ControlLeaseNode &leased : lease.nodes) {
        node::NodeInfo card;
        card.name = leased.name;
        // Each config holds a single link, so the parsed list has one entry; front() on an empty
        // list would be undefined.
        card.profile = subscription::SubscriptionService().parse(leased.config).front();
        card.controlNodeId = leased.id;
        card.exitCountryCode = leased.countryCode;
        // The lease's order becomes the shell's order, which makes the served node "node-0" and
        // the refusing one "node-1".
        shell.nodes.push_back(card);
    }
    // The clock, the runner, the client factory and the messenger pair are declared before the
    // service that is created from them, so they are destroyed after it.
    SystemClock clock;
    platforms::QtProcessRunner runner(clock);
    http::CurlHttpClientFactory clients;
    channel::LocalMessengerPair host; // no core runs here, so nothing asks the host to guard one
    const std::unique_ptr<probe::NodeProbeService> probes =
        platforms::createNodeProbeService(host.app(), clock, runner, clients);
    NodesPageInputs inputs = shell.inputs();
    // In place of the shell's single test: the probe service's result written into the card.
    inputs.onProbeNode = [&](int index, node::NodeProbeMode) -> QCoro::Task<void> {
        auto probing = probes->probe(*shell.nodes[static_cast<std::size_t>(index)].profile);
        const probe::NodeProbeResult result = co_await probing;
        // The node is looked up again after the wait instead of keeping a reference across it,
        // because a list that changed meanwhile could have moved its elements.
        node::NodeInfo &card = shell.nodes[static_cast<std::size_t>(index)];
        card.available = result.available;
        card.latency = result.latencyMs;
        card.stability = result.available ? QStringLiteral("available") : QStringLiteral("unavailable");
        card.probeError = result.error;
        // Called once, after all fields are set: the page then sees one finished result, which the
        // single dataChanged below relies on.
        shell.changed();
    };

    testing::ScreenServices services;
    testing::ScreenWindow window(services);
    auto *page = new NodesPage({.language = &services.language,
                                .navigator = &services.navigator,
                                .modals = &services.modals,
                                .notices = &services.notices},
                               std::move(inputs));
    services.navigator.push(page, ui::viewOf(page));
    ASSERT_TRUE(window.waitForFrame());
    EXPECT_EQ(window.find(QStringLiteral("node-0"))->findChild<QQuickItem *>(QStringLiteral("node-row-name"))
                  ->property("text").toString(),
              kMarkupName);

    // The spies start after the first frame, so filling the grid is not counted.
    QSignalSpy resets(page->grid(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(page->grid(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(window.click(QStringLiteral("node-0")));
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-probe-button")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("node-actions-name")), kMarkupName);
    EXPECT_EQ(window.find(QStringLiteral("node-actions-name"))->property("textFormat").toInt(), Qt::PlainText);
    ASSERT_TRUE(window.click(QStringLiteral("node-actions-probe-button")));
    // A real connection is made, hence the longer limit. Nothing suspends between the write of the
    // stability and the end of the callback, so once this condition holds, the latency, the error
    // and the update of the page are done too.
    ASSERT_TRUE(window.waitFor([&] { return shell.nodes[0].stability != QLatin1String("pending"); },
                               std::chrono::seconds(20)));
    window.waitForFrame();

    EXPECT_TRUE(shell.nodes[0].available);
    ASSERT_TRUE(shell.nodes[0].latency.has_value());
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first().at(0).toModelIndex().row(), 0);
    // The measured time differs from run to run, so the expected text is built from the value
    // stored in the shell.
    EXPECT_EQ(window.find(QStringLiteral("node-0"))->findChild<QQuickItem *>(QStringLiteral("node-row-probe"))
                  ->property("text").toString(),
              QStringLiteral("%1 ms").arg(*shell.nodes[0].latency));
    EXPECT_EQ(window.find(QStringLiteral("node-1"))->findChild<QQuickItem *>(QStringLiteral("node-row-probe"))
                  ->property("text").toString(),
              QStringLiteral("Not tested"));
    // Pressing the test button closed the sheet; the test did not.
    EXPECT_EQ(services.modals.depth(), 0);

    // The simple list shows a label as given, literally.
    services.navigator.closeAllAboveFirst();
    SimpleNodesPageInputs simple;
    simple.choices = {{lease.nodes[0].id, lease.nodes[0].name, lease.nodes[0].countryCode}};
    auto *simplePage = new SimpleNodesPage(&services.language, services.navigator, simple);
    services.navigator.push(simplePage, ui::viewOf(simplePage));
    window.waitForFrame();
    // An item of the simple list is named after the node's id, not its position, so "node-a" from
    // the seed appears in the object name.
    const QQuickItem *label = window.find(QStringLiteral("simple-node-node-a"))
                                  ->findChild<QQuickItem *>(QStringLiteral("simple-node-label"));
    EXPECT_EQ(label->property("text").toString(), kMarkupName);
    EXPECT_EQ(label->property("textFormat").toInt(), Qt::PlainText);
    // Environment variables belong to the whole process, so both are removed for the tests that
    // run after this one.
    qunsetenv("TARVO_DEV_CA_FILE");
    qunsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace tarvo::app
