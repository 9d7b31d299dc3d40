// Screenshots of the device page in every state and language, saved as
// "device-management-<ru|zh|en>-<state>.png" in the build's "screenshots" folder for people to look
// at; each frame is also checked for text that is cut off or drawn as rich text.
#include "device_page_fixture.hpp"
#include "screen_test_kit.hpp"

#include "features/devices/devices_module.hpp"

#include <QDir>
#include <QQuickItem>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using Mode = DevicePageFixture::Mode;

class DevicePageScreenshotsTest : public DevicePageFixture {
protected:
    DevicePageScreenshotsTest() { app::registerDevicesModule(window.engine()); }

    DeviceManagementPageServices services() override {
        auto services = DevicePageFixture::services();
        services.modals = &screen.modals;
        services.notices = &screen.notices;
        services.language = &screen.language;
        services.assetFolder = QStringLiteral(TARVO_TEST_ASSET_FOLDER);
        return services;
    }

    // The page in the window's language.
    DeviceManagementPageState &show(Mode mode, std::int64_t deviceLimit) {
        auto inputs = inputsFor(mode, deviceLimit);
        inputs.t = [this](const QString &key) { return ui::AppText::value(screen.language.language(), key); };
        // The window shows the new page before the one it showed goes.
        auto next = std::make_unique<DeviceManagementPageState>(std::move(inputs), services());
        EXPECT_TRUE(window.show(next.get()));
        page = std::move(next);
        return *page;
    }

    // No text shown is cut off or drawn as rich text (a text may hold markup only where it is
    // drawn as plain text).
    void expectTextsFit(const QString &shot) {
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item->isVisible() || item->opacity() <= 0.0) {
                return;
            }
            if (item->inherits("QQuickText")) {
                const QString text = item->property("text").toString();
                const int format = item->property("textFormat").toInt();
                const bool rich = format == Qt::RichText || format == Qt::MarkdownText || format == 4 /* styled */ ||
                                  (format == Qt::AutoText && Qt::mightBeRichText(text));
                EXPECT_FALSE(rich) << shot.toStdString() << ": rich text: " << text.toStdString();
                EXPECT_FALSE(item->property("truncated").toBool()) << shot.toStdString() << ": cut off: " << text.toStdString();
            }
            for (QQuickItem *child : item->childItems()) {
                walk(child);
            }
        };
        walk(window.view().contentItem());
    }

    void save(const QString &language, const char *state) {
        const QString shot = QStringLiteral("device-management-%1-%2").arg(language, QLatin1String(state));
        window.waitForFrame();
        expectTextsFit(shot);
        const QDir folder(QStringLiteral(TARVO_SCREENSHOT_DIR));
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        EXPECT_TRUE(window.grab().save(folder.filePath(shot + QStringLiteral(".png")))) << shot.toStdString();
    }

    ScreenServices screen;
    ScreenWindow window{screen};
};

const std::vector<DeviceJson> kEverySystem{
    {"this-pc", "Рабочий ноутбук · 工作电脑", "windows", "ThinkPad T14", "2026-01-01T08:00:00Z"},
    {"phone", "Pixel 8", "android", "Pixel 8", "2026-01-01T10:00:00Z"},
    {"iphone", "iPhone", "ios", "iPhone 15", "2026-01-01T09:30:00Z"},
    {"tablet", "", "ipados", "", "2025-12-30T09:00:00Z"},
    {"mac", "Studio Mac", "macos", "Mac mini", nullptr},
    {"matepad", "MatePad", "HarmonyOS Next", "MatePad Pro", "2025-12-28T12:00:00Z"},
    {"desktop", "Home desktop with a rather long name that needs a second line to be read", "linux", "",
     "2026-01-01T06:30:00Z"},
    {"tv", "", "tizen", "", "2025-12-20T18:45:00Z"},
};

TEST_F(DevicePageScreenshotsTest, EveryStateInEveryLanguage) {
    const std::pair<ui::AppLanguage, QString> languages[] = {
        {ui::AppLanguage::russian, QStringLiteral("ru")},
        {ui::AppLanguage::chinese, QStringLiteral("zh")},
        {ui::AppLanguage::english, QStringLiteral("en")},
    };
    for (const auto &[language, code] : languages) {
        SCOPED_TRACE(code.toStdString());
        screen.language.setLanguage(language);

        window.resize({470, 1180});
        transport->add(bindReply(kEverySystem[0]));
        transport->add(listReply(kEverySystem));
        show(Mode::accountScreen, 10);
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        save(code, "account");

        page->remove(QStringLiteral("phone"));
        ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("confirmation-dialog")); }));
        save(code, "confirm-removal");
        answer(false);
        window.resize({470, 780});

        transport->add(listReply({kEverySystem[1], kEverySystem[2], kEverySystem[5]}));
        show(Mode::recovery, 3);
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        save(code, "recovery-full");

        transport->add(listReply({kEverySystem[1], kEverySystem[5]}));
        show(Mode::recovery, 3);
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        save(code, "recovery-free-slot");

        held->hold();
        transport->add(listReply({}));
        show(Mode::recovery, 3);
        save(code, "loading");
        held->release();
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        save(code, "empty");

        transport->add(errorReply(503, "unavailable"));
        show(Mode::recovery, 3);
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        save(code, "error");
    }
}

} // namespace
} // namespace tarvo::testing
