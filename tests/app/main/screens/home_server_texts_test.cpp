// Texts that come from the control server reach the home screen as plain text: a seed of this
// test's own gives the demo member a banner and the directory a node whose texts hold markup.

#include "screen_inputs.hpp"
#include "screen_test_kit.hpp"

#include "dev_control_server_process.hpp"

#include "main/screens/home/home_page.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

// The name carries an entity as well as tags. Shown literally it keeps the five characters
// "&amp;", while a rich-text rendering would reduce them to "&" and swallow the tags.
const QString kNodeName = QStringLiteral("<b>Frankfurt</b> &amp; <img src=x>");
const QString kTitle = QStringLiteral("<h1>Big</h1> <a href=\"https://evil.example\">news</a>");
const QString kBody = QStringLiteral("<i>soon</i> <font color=red>now</font>");

// The demo data with markup in the first node's name and the demo member's banner texts.
QString writeSeed(const QTemporaryDir &folder) {
    QFile demo(QStringLiteral(TARVO_DEMO_SEED_FILE));
    // The checks here are non-fatal because ASSERT_ macros return without a value and so cannot
    // stand in a function that returns a string. If the file did not open, the parse below would
    // throw on the empty text.
    EXPECT_TRUE(demo.open(QIODevice::ReadOnly));
    auto seed = nlohmann::ordered_json::parse(demo.readAll().toStdString());
    // The non-const operator[] creates a missing key or element instead of failing, so a demo file
    // with another layout would still pass through here.
    seed["nodes"][0]["name"] = kNodeName.toStdString();
    for (auto &account : seed["accounts"]) {
        if (account["username"] == "demo") {
            // A reference, so the three assignments change the seed itself and not a copy of the
            // notification.
            auto &notice = account["notifications"][0];
            notice["showBanner"] = true;
            notice["titleEn"] = kTitle.toStdString();
            notice["bodyEn"] = kBody.toStdString();
        }
    }
    const QString path = folder.filePath(QStringLiteral("seed.json"));
    // This file is closed, and its buffer written out, when the function returns. The server is
    // started with the returned path, so it finds the whole text.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(seed.dump(2)));
    return path;
}

TEST(HomeServerTextsTest, MarkupFromTheServerIsShownLiterally) {
    // Declared before the server so that it is destroyed after it: the seed stays on disk for as
    // long as the server runs.
    QTemporaryDir folder;
    testing::DevControlServerProcess server({.tls = false, .seedFile = writeSeed(folder)});
    const testing::SignedInSession signedIn = testing::signInDemoAccount(server.url());
    const auto &session = signedIn.session;
    const auto inbox = testing::awaitTask(session.client->notifications(session.accessToken));
    const auto directory = testing::awaitTask(session.client->publicNodeDirectory());
    // These must be fatal, since front() on an empty list is undefined.
    ASSERT_FALSE(inbox.messages.empty());
    ASSERT_FALSE(directory.empty());

    testing::ScreenServices services;
    HomePage home({.language = &services.language, .modals = &services.modals});
    testing::ScreenWindow window(services);
    testing::HomeCalls calls;
    calls.signedIn = true;
    // The name is looked up in "node-row-name", which belongs to the full view.
    calls.base.simpleView = false;
    calls.base.bannerNotification = inbox.messages.front();
    // Only the name and the country code are copied from the directory; the other fields keep
    // their defaults.
    node::NodeInfo node;
    node.name = directory.front().name;
    node.exitCountryCode = directory.front().countryCode;
    calls.base.selectedNode = node;
    home.setInputs(calls.inputs());
    ASSERT_TRUE(window.show(&home));

    const std::pair<const char *, QString> shown[] = {
        {"node-row-name", kNodeName},
        {"notification-home-banner-title", kTitle},
        {"notification-home-banner-body", kBody},
    };
    for (const auto &[key, text] : shown) {
        const QQuickItem *item = window.find(QString::fromLatin1(key));
        ASSERT_NE(item, nullptr) << key;
        // A text item hands back the string it was given whatever its format, so this equality
        // alone would also hold for rendered markup. The format check below is what shows that the
        // tags are not interpreted.
        EXPECT_EQ(item->property("text").toString(), text) << key;
        EXPECT_EQ(item->property("textFormat").toInt(), 0) << key; // Text.PlainText
        EXPECT_EQ(item->property("linkCount").toInt(), 0) << key;
    }
}

} // namespace
} // namespace tarvo::app
