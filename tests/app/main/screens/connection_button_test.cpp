// The connection button: its animation policy, what it shows and says for accessibility, and its
// pulse and burst with the animation driver stepped by the test.

#include "screen_test_kit.hpp"

#include "main/screens/button/connection_animation_policy.hpp"
#include "main/screens/button/connection_button.hpp"

#include "ui/app_text.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using connection::ConnectionState;
using Step = ConnectionAnimationStep;

TEST(ConnectionAnimationPolicyTest, ComingUpBurstsLeavingStopsAndTheRestLeavesThemAlone) {
    struct Case {
        std::optional<ConnectionState> previous;
        ConnectionState next;
        Step step;
    };
    const Step none{};
    const Step pulse{.startPulse = true};
    const Step burst{.startPulse = true, .restartBurst = true};
    const Step stop{.stopAndReset = true};
    const Case cases[] = {
        {std::nullopt, ConnectionState::connected, pulse},  // created while connected: no burst
        {std::nullopt, ConnectionState::disconnected, none},
        {ConnectionState::connecting, ConnectionState::connected, burst},
        {ConnectionState::disconnected, ConnectionState::connected, burst},
        {ConnectionState::connected, ConnectionState::disconnecting, stop},
        {ConnectionState::connected, ConnectionState::disconnected, stop}, // a drop
        {ConnectionState::connected, ConnectionState::connected, none},
        {ConnectionState::disconnected, ConnectionState::connecting, none},
        {ConnectionState::connecting, ConnectionState::disconnected, none},
        {ConnectionState::disconnecting, ConnectionState::disconnected, none},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(connectionAnimationStep(c.previous, c.next), c.step)
            << (c.previous ? static_cast<int>(*c.previous) : -1) << " -> " << static_cast<int>(c.next);
    }
}

TEST(ConnectionButtonTest, SaysDisconnectOnlyWhileConnectedAndShowsNoLabelWhileBusy) {
    const auto t = [](const char *key) { return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key)); };
    struct Case {
        ConnectionState state;
        QString accessible;
        QString label;
        QRgb accent;
    };
    const Case cases[] = {
        {ConnectionState::disconnected, t("connect"), t("connect"), 0x83D7FF},
        {ConnectionState::connecting, t("connect"), QString(), 0x83D7FF},
        {ConnectionState::connected, t("disconnect"), t("connected"), 0x65E8B7},
        {ConnectionState::disconnecting, t("connect"), QString(), 0x83D7FF},
    };
    ui::LanguageScope english(ui::AppLanguage::english);
    for (const Case &c : cases) {
        ConnectionButton button(&english);
        button.setInputs(c.state, [] {});
        EXPECT_EQ(button.accessibleName(), c.accessible);
        EXPECT_EQ(button.label(), c.label);
        EXPECT_EQ(button.accent().rgb(), QColor(c.accent).rgb());
    }
}

// The screen tests' main gives the scene graph a fixed animation step, so the animations move on by
// frames, whatever the real time. Burst and pulse run on that one clock: the pulse's value tells
// the time within its first half-period (t / 1750 ms).
class ConnectionButtonAnimationTest : public ::testing::Test {
protected:
    struct Frame {
        double pulse;
        double success;
    };

    testing::ScreenServices services;
    ConnectionButton button{&services.language};
    testing::ScreenWindow window{services, {300, 300}};
    QQuickItem *view = nullptr;

    void show(ConnectionState state) {
        button.setInputs(state, [] {});
        ASSERT_TRUE(window.show(QUrl(QStringLiteral("qrc:/qt/qml/Tarvo/Screens/ConnectionButton.qml")),
                                {{QStringLiteral("controller"), QVariant::fromValue(&button)}}));
        view = window.find(QStringLiteral("home-connection-button"));
        ASSERT_NE(view, nullptr);
    }
    // The animation values at each frame until `enough` holds for the frames recorded.
    std::vector<Frame> record(const std::function<bool(const std::vector<Frame> &)> &enough) {
        std::vector<Frame> recorded;
        const auto connection = QObject::connect(&window.view(), &QQuickWindow::afterAnimating, [&] {
            recorded.push_back({view->property("p").toDouble(), view->property("success").toDouble()});
        });
        // A software-rendered frame of the glows is slow under the sanitizers: give them time.
        window.waitFor([&] { return enough(recorded); }, std::chrono::seconds(90));
        QObject::disconnect(connection);
        return recorded;
    }
};

TEST_F(ConnectionButtonAnimationTest, ComingUpPlaysTheBurstOnceFor1200MsAndPulsesWithItsPeriod) {
    show(ConnectionState::connecting);
    button.setInputs(ConnectionState::connected, [] {});
    // Until the pulse has turned back down from its top.
    const auto frames = record([](const std::vector<Frame> &f) {
        return f.size() > 2 && f.back().pulse < f[f.size() - 2].pulse && f.back().pulse > 0.5;
    });
    ASSERT_GT(frames.size(), 10U);
    EXPECT_LT(frames.front().success, 0.1);
    // The burst ends at 1200 ms, once: when the pulse stands at 1200 / 1750.
    const auto burstEnd = std::find_if(frames.begin(), frames.end(), [](const Frame &f) { return f.success >= 1.0; });
    ASSERT_NE(burstEnd, frames.end());
    EXPECT_NEAR(burstEnd->pulse, 1200.0 / 1750, 0.03);
    EXPECT_GT((burstEnd - 1)->success, 0.9);
    EXPECT_TRUE(std::all_of(burstEnd, frames.end(), [](const Frame &f) { return f.success == 1.0; }));
    // The pulse reaches 1 and comes back down the same way.
    EXPECT_NEAR(std::max_element(frames.begin(), frames.end(), [](const Frame &a, const Frame &b) {
                    return a.pulse < b.pulse;
                })->pulse,
                1.0, 0.03);

    button.setInputs(ConnectionState::disconnecting, [] {});
    EXPECT_DOUBLE_EQ(view->property("p").toDouble(), 0.0);
    EXPECT_FALSE(button.pulsing());
}

TEST_F(ConnectionButtonAnimationTest, ShownWhileConnectedItPulsesWithoutABurst) {
    show(ConnectionState::connected);
    const auto frames = record([](const std::vector<Frame> &f) { return !f.empty() && f.back().pulse > 0.3; });
    ASSERT_FALSE(frames.empty());
    EXPECT_GT(frames.back().pulse, 0.3);
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), [](const Frame &f) { return f.success == 1.0; }));
}

} // namespace
} // namespace tarvo::app
