// The node card's probe line (text and colour, the latency scale) and the country flags.

#include "screen_test_kit.hpp"

#include "main/screens/nodes/country_flag.hpp"
#include "main/screens/nodes/node_actions_sheet.hpp"
#include "main/screens/nodes/node_probe_style.hpp"
#include "main/screens/nodes/node_row.hpp"

#include "domain/node/country_names.hpp"
#include "services/connection/sing_box_config_builder.hpp"
#include "services/probe/node_probe_result.hpp"
#include "ui/app_text.hpp"

#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

// Checks what a node card shows by calling the text, colour and flag functions directly, and by
// loading the flag icon in a real window. Expected wordings come from the same text table as the
// shown ones, so a failure means that the wrong entry was picked, not that a wording was edited.
// The flag tests build on one another: first which codes give a picture at all, then that the
// pictures can be read and are drawn, and last that the icon shows the picture or falls back to
// the globe.
QString text(const char *key) { return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key)); }

TEST(LatencyColorTest, EachBandRunsFromItsFirstToItsSecondColour) {
    // Within a band each channel is mixed on its own. At 250 ms, three quarters of the way from
    // 100 to 300, red is 101 + 0.75 × 42 = 132.5, rounded to 133, green is 216.25 and blue 125.25.
    // An edge value belongs to the band below it: 300 still gives that band's last colour and 301
    // starts the next. Below 100 and above 1000 the colour stays at the end value.
    const std::pair<int, QRgb> cases[] = {
        {50, 0x65E8B7},   {100, 0x65E8B7}, {250, qRgb(133, 216, 125)}, // three quarters, halves rounded up
        {300, 0x8FD36A},  {301, 0xF1D45C}, {600, 0xFFB547},             {601, 0xFF8A70},
        {1000, 0xFF5265}, {1500, 0xFF5265},
    };
    for (const auto &[latency, colour] : cases) {
        // QColor built from a QRgb ignores its alpha, so the literals without one and the qRgb()
        // values compare alike.
        EXPECT_EQ(latencyColor(latency).rgb(), QColor(colour).rgb()) << latency;
    }
}

TEST(ProbeLineTest, TextAndColourFollowTheTestStateThenTheLatency) {
    struct Case {
        const char *stability;
        std::optional<int> latency;
        bool available;
        bool selected;
        bool colorLatency;
        QString text;
        QRgb colour;
    };
    // The first three rows carry a latency and are available, yet show the state's text and
    // colour: the state is looked at before the number. The scale then colours a latency only if
    // the node is available and colorLatency is set; otherwise the selection decides the colour.
    const Case cases[] = {
        {"queued", 120, true, true, true, text("probe_queued"), 0x91A1C6},
        {"testing", 120, true, false, true, text("probe_testing"), 0x83D7FF},
        {"unavailable", 120, true, true, true, text("probe_failed_short"), 0xFF7B8B},
        {"available", 250, true, false, true, QStringLiteral("250 ms"), qRgb(133, 216, 125)},
        {"available", 250, true, true, false, QStringLiteral("250 ms"), 0x83D7FF},   // the home screen's card
        {"available", 250, true, false, false, QStringLiteral("250 ms"), 0xF2F6FF},  // unselected, uncoloured
        {"available", 250, false, false, true, QStringLiteral("250 ms"), 0xF2F6FF},  // not available
        {"pending", std::nullopt, false, false, true, text("pending"), 0xF2F6FF},
        {"待测速", std::nullopt, false, true, true, text("pending"), 0x83D7FF},
    };
    const ui::AppTextContext english(nullptr);
    ui::LanguageScope scope(ui::AppLanguage::english);
    for (const Case &c : cases) {
        node::NodeInfo node;
        // One state is written in Chinese, which fromLatin1 would garble byte by byte.
        node.stability = QString::fromUtf8(c.stability);
        node.latency = c.latency;
        node.available = c.available;
        EXPECT_EQ(probeLabel(node, ui::AppTextContext(&scope)), c.text) << c.stability;
        EXPECT_EQ(probeColor(node, c.selected, c.colorLatency).rgb(), QColor(c.colour).rgb()) << c.stability;
    }
}

TEST(NodeActionsSheetTest, AProbeFailureShowsATextOfTheTableInTheLanguageNeverItsRecordedValue) {
    // The two unsupported values have a word appended to the constant, so the sheet cannot find
    // their text by comparing with the constant alone. The last row stands for a value the sheet
    // does not know and must get the general text.
    const std::pair<QString, const char *> cases[] = {
        {probe::probe_errors::failed, "probe_failed"},
        {probe::probe_errors::timeout, "probe_timeout"},
        {probe::probe_errors::noPhysicalInterface, "probe_error_no_physical_interface"},
        {probe::probe_errors::nodeConfigRefused, "probe_error_node_config_refused"},
        {probe::probe_errors::coreStartFailed, "probe_error_core_start_failed"},
        {connection::config_errors::unsupportedTransport + QStringLiteral("xhttp"), "probe_error_unsupported_node"},
        {connection::config_errors::unsupportedSecurity + QStringLiteral("xtls"), "probe_error_unsupported_node"},
        {QStringLiteral("<b>unknown</b>"), "probe_error_other"},
    };
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    for (const ui::AppLanguage language : {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english}) {
        const ui::LanguageScope scope(language);
        for (const auto &[value, key] : cases) {
            SCOPED_TRACE(value.toStdString() + " in " + ui::appLanguageName(language).toStdString());
            NodeActionsSheetInputs inputs;
            inputs.node.probeError = value;
            const NodeActionsSheet sheet(&scope, inputs);
            const QString shown = sheet.probeError();
            EXPECT_EQ(shown, ui::AppText::value(language, QString::fromLatin1(key)));
            // Were a missing entry answered with its own key, the check above would compare the
            // key with itself and pass.
            EXPECT_NE(shown, QString::fromLatin1(key)) << "no text in the table";
            // In Chinese the right text is itself made of Han characters, so these two checks make
            // sense only for the other languages.
            if (language != ui::AppLanguage::chinese) {
                EXPECT_FALSE(han.match(shown).hasMatch());
                EXPECT_NE(shown, value);
            }
        }
    }
}

TEST(NodeRowTest, TheTrailingMarkTellsTheCardsRole) {
    struct Case {
        bool selected;
        bool connected;
        bool showChevron;
        const char *icon;
    };
    // The order of the tests matters: showChevron wins even on a connected card, then selection
    // and connection choose between the other two marks. An unselected card has the chevron
    // although showChevron is false.
    const Case cases[] = {
        {true, true, true, "chevron"}, {true, true, false, "check-circle"}, {true, false, false, "radio"},
        {false, false, false, "chevron"},
    };
    for (const Case &c : cases) {
        NodeRow row(nullptr);
        row.setInputs({.node = {}, .selected = c.selected, .connected = c.connected, .onTap = {},
                       .showChevron = c.showChevron, .colorLatency = false});
        EXPECT_EQ(row.trailingIcon(), QString::fromLatin1(c.icon));
    }
}

TEST(CountryFlagTest, OnlyTwoUpperCaseLettersNameAFlag) {
    EXPECT_EQ(countryFlagSource(QStringLiteral("JP")), QUrl(QStringLiteral("qrc:/tarvo/flags/jp.png")));
    // "ZZ" has the right form but no picture, so the form alone does not make a source; an empty
    // code and no code at all are separate cases with the same result.
    for (const std::optional<QString> &code :
         {std::optional<QString>(QStringLiteral("jp")), std::optional<QString>(QStringLiteral("JPN")),
          std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("J1")),
          std::optional<QString>(QStringLiteral("ZZ")), std::optional<QString>()}) {
        EXPECT_TRUE(countryFlagSource(code).isEmpty()) << code.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(CountryFlagTest, EveryCountryOfTheTableHasAFlagThatIsNotBlank) {
    for (const node::CountryNames &country : node::countryNameTable) {
        const QString code = QString::fromLatin1(country.code);
        const QUrl source = countryFlagSource(code);
        ASSERT_FALSE(source.isEmpty()) << country.code;
        // QImage opens resources by a path that begins with a colon, not by a qrc URL:
        // "qrc:/tarvo/flags/jp.png" becomes ":/tarvo/flags/jp.png".
        const QImage image(QLatin1Char(':') + source.path());
        // An image that could not be read has size 0 × 0 and stops the test here, before pixels
        // are read outside it.
        ASSERT_EQ(image.size(), QSize(120, 90)) << country.code;
        // A drawn flag has more than one colour, and its middle is drawn.
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        // Looking at every third pixel both ways means at most 30 × 40 = 1200 reads a flag, and
        // the loops end at the first pixel that differs from the corner.
        for (int y = 0; y < image.height() && !varied; y += 3) {
            for (int x = 0; x < image.width() && !varied; x += 3) {
                varied = image.pixel(x, y) != first;
            }
        }
        EXPECT_TRUE(varied) << country.code;
        EXPECT_GT(qAlpha(image.pixel(60, 45)), 0) << country.code;
    }
}

TEST(CountryFlagViewTest, ShowsTheFlagOrTheGlobe) {
    testing::ScreenServices services;
    testing::ScreenWindow window(services);
    const QUrl view(QStringLiteral("qrc:/qt/qml/Tarvo/Screens/CountryFlagIcon.qml"));
    // Both items are checked for every code, so a case fails as well when picture and globe show
    // together or neither does.
    for (const auto &[code, flag] : {std::pair{"JP", true}, {"jp", false}, {"JPN", false}, {"", false}}) {
        ASSERT_TRUE(window.show(view, {{QStringLiteral("countryCode"), QString::fromLatin1(code)}}));
        EXPECT_EQ(window.shown(QStringLiteral("country-flag-image")), flag) << code;
        EXPECT_EQ(window.shown(QStringLiteral("country-flag-globe")), !flag) << code;
    }
    ASSERT_TRUE(window.show(view, {{QStringLiteral("countryCode"), QStringLiteral("JP")}}));
    // The picture has no painted size until it has loaded, so the height is read after that.
    ASSERT_TRUE(window.waitFor([&] {
        return window.find(QStringLiteral("country-flag-image"))->property("status").toInt() == 1; // ready
    }));
    // The 4:3 image fills the 30 × 20 box cropped, not stretched.
    EXPECT_EQ(window.find(QStringLiteral("country-flag-image"))->property("paintedHeight").toDouble(), 22.5);
}

} // namespace
} // namespace tarvo::app
