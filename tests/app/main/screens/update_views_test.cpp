// The update prompt and the download overlay in a real window: what closes them and what they
// show, with screenshots in every language.

#include "screen_test_kit.hpp"
#include "screenshot_files.hpp"

#include "main/shell/update_views.hpp"
#include "main/window_update_views.hpp"

#include "base/async/spawn.hpp"
#include "ui/app_text.hpp"
#include "ui/app_text_context.hpp"

#include <QDir>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

// Takes the language as a parameter because the screenshots go through all three, whatever the
// fixture's own language is.
QString text(ui::AppLanguage language, const char *key) { return ui::AppText::value(language, QString::fromLatin1(key)); }

// Joins version, notes line and size with blank lines, as one body text. The mandatory flag
// changes only the title and the flag itself: `laterText` is filled either way, so leaving out the
// Later button is up to the prompt. Version and size are fixed, which keeps the screenshots
// comparable between runs.
UpdatePrompt::Content promptIn(ui::AppLanguage language, bool mandatory) {
    const QString version = ui::fillPlaceholders(text(language, "update_version"), {{QStringLiteral("version"), QStringLiteral("1.7.0")}});
    const QString size = ui::fillPlaceholders(text(language, "update_size"), {{QStringLiteral("size"), QStringLiteral("48.2 MB")}});
    return {.title = text(language, mandatory ? "update_required" : "update_available"),
            .body = version + QStringLiteral("\n\n") + text(language, "update_no_notes") + QStringLiteral("\n\n") + size,
            .mandatory = mandatory,
            .laterText = text(language, "later"),
            .installText = text(language, "update_download_install")};
}

class UpdateViewsTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    testing::ScreenWindow window{services};

    // Saved once it passes the lane's text checks.
    void saveScreenshot(const QString &name) {
        const QImage frame = window.grab();
        const QStringList faults = testing::checkScreenshotTexts(window.layers(), frame).faults;
        // A fault fails the test without stopping it, so the frame is still written below and can
        // be looked at.
        EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ": " << faults.join(QStringLiteral("; ")).toStdString();
        // Without this variable nothing is written, and only the text checks run.
        const QString folder = qEnvironmentVariable("TARVO_SCREENSHOT_DIR");
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            frame.save(folder + u'/' + name + QStringLiteral(".png"));
        }
    }
};

TEST_F(UpdateViewsTest, AMandatoryPromptHasNoLaterAndIgnoresEscapeBackAndATapOutside) {
    for (const bool mandatory : {true, false}) {
        SCOPED_TRACE(mandatory ? "mandatory" : "optional");
        UpdatePrompt prompt(promptIn(ui::AppLanguage::english, mandatory));
        QList<bool> answers;
        // Records each answer in order, `true` for install and `false` for later, so the test can
        // tell no answer from a refusal.
        QObject::connect(&prompt, &UpdatePrompt::answered, [&](bool install) { answers.append(install); });
        ASSERT_TRUE(window.show(&prompt));
        // The Later button is the visible difference between the two kinds; the install button
        // must be there in both.
        EXPECT_EQ(window.shown(QStringLiteral("update-prompt-later")), !mandatory);
        EXPECT_TRUE(window.shown(QStringLiteral("update-prompt-install")));
        EXPECT_EQ(window.textOf(QStringLiteral("update-prompt-title")),
                  mandatory ? QStringLiteral("Tarvo update required") : QStringLiteral("A new Tarvo version is available"));
        EXPECT_DOUBLE_EQ(window.find(QStringLiteral("update-prompt-body"))->property("lineHeight").toDouble(), 1.45);
        // A tap on the dialog itself is no tap outside.
        window.click(QStringLiteral("update-prompt-body"));
        window.click(QStringLiteral("update-prompt-title"));
        EXPECT_TRUE(answers.isEmpty());
        window.pressKey(Qt::Key_Escape);
        // A point 4 units from the window's top left corner lies outside the dialog.
        window.clickAt(QPointF(4, 4));
        // Escape and the tap must have left a mandatory prompt unanswered. Install then gives
        // exactly one answer, which also shows that the prompt still reacts.
        if (mandatory) {
            EXPECT_TRUE(answers.isEmpty());
            ASSERT_TRUE(window.click(QStringLiteral("update-prompt-install")));
            EXPECT_EQ(answers, QList<bool>{true});
        } else {
            // Escape and the tap can each answer an optional prompt, so the number of answers is
            // left open and only the first has to be a refusal.
            ASSERT_FALSE(answers.isEmpty());
            EXPECT_FALSE(answers.front());
        }
    }
}

TEST_F(UpdateViewsTest, TheOverlayIgnoresBackAndEscapeAndFollowsTheProgress) {
    UpdateProgressOverlay overlay(QStringLiteral("Downloading update…"), QStringLiteral("Version: 1.7.0"));
    ASSERT_TRUE(window.show(&overlay));
    // Until the first progress arrives there is no share to show, so the bar is indeterminate and
    // the title stands in the percentage's place.
    EXPECT_TRUE(window.find(QStringLiteral("update-overlay-progress"))->property("indeterminate").toBool());
    EXPECT_EQ(window.textOf(QStringLiteral("update-overlay-percent")), QStringLiteral("Downloading update…"));
    EXPECT_LE(window.rectOf(QStringLiteral("update-overlay-panel")).width(), 420.0);
    // 254 of 1'000 is 25.4 %: the label shows whole percent, 25%, while the bar keeps the exact
    // 0.254.
    overlay.setProgress(update::UpdateDownloadProgress{254, 1'000});
    ASSERT_TRUE(window.waitFor([&] { return window.textOf(QStringLiteral("update-overlay-percent")) == u"25%"; }));
    EXPECT_FALSE(window.find(QStringLiteral("update-overlay-progress"))->property("indeterminate").toBool());
    EXPECT_DOUBLE_EQ(window.find(QStringLiteral("update-overlay-progress"))->property("value").toDouble(), 0.254);
    // None of the three ways that could dismiss a view may close the overlay.
    window.pressKey(Qt::Key_Escape);
    window.mouseBack();
    window.clickAt(QPointF(4, 4));
    EXPECT_TRUE(window.shown(QStringLiteral("update-overlay")));
    const QColor background = window.find(QStringLiteral("update-overlay-background"))->property("color").value<QColor>();
    // `rgb()` leaves the alpha out, so colour and opacity are checked apart, the opacity with a
    // small tolerance.
    EXPECT_EQ(background.rgb(), QColor(0x03, 0x08, 0x1B).rgb());
    EXPECT_NEAR(background.alphaF(), 0.97, 0.01);
}

// The window's root layer: the prompt stays until it is answered, the overlay until it is hidden
// or goes.
TEST_F(UpdateViewsTest, TheWindowsLayerShowsThePromptUntilAnsweredAndTheOverlayUntilItEnds) {
    WindowUpdateViews views;
    ASSERT_TRUE(window.show(QUrl(QStringLiteral("qrc:/qt/qml/Tarvo/Screens/UpdateLayer.qml")),
                            {{QStringLiteral("views"), QVariant::fromValue(&views)}}, true));
    UpdatePrompt prompt(promptIn(ui::AppLanguage::english, true));
    // Stays empty until the prompt is answered, which keeps "no answer yet" distinct from an
    // answer of `false`.
    std::optional<bool> install;
    // The coroutine waits inside `views.prompt()` while the test goes on to drive the window, and
    // it stores the answer once the prompt has one.
    async::spawn([&]() -> QCoro::Task<void> { install = co_await views.prompt(prompt); });
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("update-prompt")); }));
    window.clickAt(QPointF(4, 4));
    EXPECT_FALSE(install.has_value());
    ASSERT_TRUE(window.click(QStringLiteral("update-prompt-install")));
    ASSERT_TRUE(window.waitFor([&] { return install.has_value(); }));
    EXPECT_TRUE(*install);
    // The answer and the disappearance are awaited separately, because the item may go a little
    // later than the answer comes.
    EXPECT_TRUE(window.waitFor([&] { return !window.shown(QStringLiteral("update-prompt")); }));

    // An overlay can end in two ways, by `hideOverlay` or by its own destruction, and both must
    // settle the future and clear the layer.
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "hidden" : "gone");
        // Held by a pointer so that the second round can destroy it while it is still on screen.
        auto overlay = std::make_unique<UpdateProgressOverlay>(QStringLiteral("Downloading"), QStringLiteral("1.7.0"));
        const async::Future<void> ended = views.showOverlay(*overlay);
        ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("update-overlay")); }));
        window.clickAt(QPointF(4, 4));
        // The tap outside must not end the overlay, so the future is still open here.
        EXPECT_FALSE(ended.isSettled());
        if (hidden) {
            views.hideOverlay(*overlay);
        } else {
            overlay.reset();
        }
        // Checked without waiting: the future has to settle within the call or the destruction
        // itself. Only the item's removal from the window may take longer.
        EXPECT_TRUE(ended.isSettled());
        EXPECT_TRUE(window.waitFor([&] { return !window.shown(QStringLiteral("update-overlay")); }));
    }
}

TEST_F(UpdateViewsTest, ScreenshotsInEveryLanguageAtBothSizes) {
    // The default size adds nothing to the file name and the small one adds its suffix, so the two
    // sets do not overwrite each other. Two sizes, three languages and two views make twelve
    // pictures.
    const std::pair<QSize, const char *> sizes[] = {{QSize(470, 780), ""}, {QSize(360, 580), "_360x580"}};
    for (const auto &[size, suffix] : sizes) {
        window.resize(size);
        for (const ui::AppLanguage language :
             {ui::AppLanguage::english, ui::AppLanguage::russian, ui::AppLanguage::chinese}) {
            const QString name = ui::appLanguageName(language) + QLatin1String(suffix);
            // The optional form is drawn because it has both buttons, which makes it the tighter
            // fit in the small window.
            UpdatePrompt prompt(promptIn(language, false));
            ASSERT_TRUE(window.show(&prompt));
            saveScreenshot(QStringLiteral("update_prompt_") + name);
            UpdateProgressOverlay overlay(
                text(language, "update_downloading"),
                ui::fillPlaceholders(text(language, "update_version"), {{QStringLiteral("version"), QStringLiteral("1.7.0")}}));
            // A share of 0.42 takes the bar out of its indeterminate state, so the picture shows a
            // percentage.
            overlay.setProgress(update::UpdateDownloadProgress{420, 1'000});
            ASSERT_TRUE(window.show(&overlay));
            // The overlay has to be fully opaque before the grab; an earlier frame could catch it
            // half faded and upset the text checks.
            ASSERT_TRUE(window.waitFor([&] { return window.find(QStringLiteral("update-overlay"))->opacity() == 1.0; }));
            saveScreenshot(QStringLiteral("update_overlay_") + name);
        }
    }
    window.resize({470, 780});
}

} // namespace
} // namespace tarvo::app
