// Screenshots of the device page in every state and language, saved as
// "device-management-<ru|zh|en>-<state>[-360x580].png" in the build's "screenshots" folder for
// people to look at; each frame also passes the lane's text checks (no text overflowing, overlapping, missing a
// glyph, drawn as rich text or standing out too little from what is behind it).
#include "device_page_window_fixture.hpp"
#include "checked_screenshot.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using Mode = DevicePageFixture::Mode;

class DevicePageScreenshotsTest : public DevicePageWindowFixture {
protected:
    // The row of the device with a name of 10,000 characters may cut it, and so may the row of the
    // name made to need two lines at 470 where it needs more (`narrow`).
    void save(const QString &language, const char *state, bool narrow = false) {
        TextLayoutOptions options{.mayElide = {QStringLiteral("device-name-long")}};
        if (narrow) {
            options.mayElide.insert(QStringLiteral("device-name-desktop"));
        }
        saveCheckedScreenshot(window, QStringLiteral("device-management-%1-%2").arg(language, QLatin1String(state)),
                              options);
    }
    // The state at the window's size and again at the narrowest size checked ("-360x580").
    void saveAtBothSizes(const QString &language, const char *state) {
        save(language, state);
        const QSize shown = window.view().size();
        window.resize({360, 580});
        save(language, (std::string(state) + "-360x580").c_str(), true);
        window.resize(shown);
    }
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

// A name of 10,000 characters, far more than a row or the removal's question can show.
const std::string kLongName = [] {
    std::string name;
    while (name.size() < 20000) {
        name += "Очень длинное имя устройства ";
    }
    return name;
}();
const DeviceJson kLongNamed{"long", kLongName.c_str(), "windows", "", "2026-01-01T10:30:00Z"};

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
        saveAtBothSizes(code, "account");

        page->remove(QStringLiteral("phone"));
        ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("confirmation-dialog")); }));
        saveAtBothSizes(code, "confirm-removal");
        answer(false);
        window.resize({470, 780});

        transport->add(listReply({kEverySystem[1], kEverySystem[2], kEverySystem[5]}));
        show(Mode::recovery, 3);
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        saveAtBothSizes(code, "recovery-full");

        transport->add(listReply({kEverySystem[1], kEverySystem[5]}));
        show(Mode::recovery, 3);
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        saveAtBothSizes(code, "recovery-free-slot");

        held->hold();
        transport->add(listReply({}));
        show(Mode::recovery, 3);
        saveAtBothSizes(code, "loading");
        held->release();
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        saveAtBothSizes(code, "empty");

        transport->add(errorReply(503, "unavailable"));
        show(Mode::recovery, 3);
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        saveAtBothSizes(code, "error");

        // The narrowest window, with a name far longer than a row or the dialog can show.
        window.resize({360, 580});
        transport->add(listReply({kLongNamed, kEverySystem[1], kEverySystem[2]}));
        show(Mode::recovery, 3);
        ASSERT_TRUE(window.waitFor([this] { return !page->busy(); }));
        save(code, "narrow-recovery-full");
        // Shown from its top, though its header grew when the load ended.
        const QQuickItem *list = window.find(QStringLiteral("device-list"));
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->property("atYBeginning").toBool());
        // When a device was last active is never cut off, however long the label before it.
        const QQuickItem *lastSeen = window.find(QStringLiteral("device-last-seen-phone"));
        ASSERT_NE(lastSeen, nullptr);
        EXPECT_FALSE(lastSeen->property("truncated").toBool());
        page->remove(QStringLiteral("long"));
        ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("confirmation-dialog")); }));
        save(code, "narrow-confirm-long-name");
        const QRectF shown(QPointF(0, 0), QSizeF(window.view().size()));
        EXPECT_TRUE(shown.contains(window.rectOf(QStringLiteral("confirmation-dialog-confirm"))));
        EXPECT_TRUE(shown.contains(window.rectOf(QStringLiteral("confirmation-dialog-cancel"))));
        answer(false);
    }
}

} // namespace
} // namespace tarvo::testing
