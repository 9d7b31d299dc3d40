/*
 * Checks the tray's logic as plain values, without an icon or a menu on screen. A state name
 * becomes three flags, calls from the application change the model that holds those flags and the
 * language, and the two together choose the menu's texts. The row a user picks is then weighed
 * against the flags to decide what the host does. Most checks are tables of input and expected
 * output, so a new case is a new row.
 */
#include "tarvo/host/tray_menu_model.hpp"

#include <gtest/gtest.h>

namespace tarvo::host {
namespace {

TEST(TrayState, FollowsTheConnectionStateName) {
    // Names are matched exactly: "Connected" with a capital and the empty name give the same three
    // false flags as "disconnected". A disconnecting state is busy as well, so code that tests
    // busy alone covers both directions.
    const struct {
        const char* name;
        bool connected, busy, disconnecting;
    } cases[] = {
        {"connected", true, false, false},     {"connecting", false, true, false},
        {"disconnecting", false, true, true}, {"disconnected", false, false, false},
        {"Connected", false, false, false},   {"", false, false, false},
    };
    for (const auto& c : cases) {
        const TrayState state = TrayStateFromName(c.name);
        EXPECT_EQ(state.connected, c.connected) << c.name;
        EXPECT_EQ(state.busy, c.busy) << c.name;
        EXPECT_EQ(state.disconnecting, c.disconnecting) << c.name;
    }
}

TEST(TrayModel, AppliesTextCallsAndRefusesEverythingElse) {
    TrayModel model;
    EXPECT_EQ(model.language, "russian");
    EXPECT_EQ(ApplyTrayCall({"setConnectionState", "connected"}, model), TrayCallEffect::stateChanged);
    EXPECT_TRUE(model.state.connected);
    // The method name is right but the argument is not text, so the call is refused before the
    // model is touched. The null value and the misspelt "setlanguage" below end the same way.
    EXPECT_EQ(ApplyTrayCall({"setConnectionState", std::int32_t{2}}, model), TrayCallEffect::unknown);
    EXPECT_TRUE(model.state.connected) << "a refused call changes nothing";
    // The language is stored as it came, without a check against known names; an unfamiliar one
    // matters later, when the texts are chosen.
    EXPECT_EQ(ApplyTrayCall({"setLanguage", "en"}, model), TrayCallEffect::languageChanged);
    EXPECT_EQ(model.language, "en");
    EXPECT_EQ(ApplyTrayCall({"setLanguage", channel::Value()}, model), TrayCallEffect::unknown);
    EXPECT_EQ(ApplyTrayCall({"setlanguage", "english"}, model), TrayCallEffect::unknown);
    EXPECT_EQ(model.language, "en");
}

TEST(TrayMenuTexts, PerStateAndLanguage) {
    const TrayState connected{true, false, false};
    const TrayState connecting{false, true, false};
    const TrayState disconnecting{false, true, true};
    const TrayState idle{};
    // Only the exact names "russian" and "chinese" select their texts. Other names fall back to
    // English, as "en" and the capitalised "Russian" show. While busy, the toggle row repeats the
    // status text instead of offering an action.
    const struct {
        const char* language;
        TrayState state;
        const char* status;
        const char* toggle;
        const char* exit;
    } cases[] = {
        {"russian", idle, "Не подключено", "Подключить", "Выйти"},
        {"russian", connected, "Подключено", "Отключить", "Выйти"},
        {"russian", connecting, "Подключение...", "Подключение...", "Выйти"},
        {"russian", disconnecting, "Отключение...", "Отключение...", "Выйти"},
        {"chinese", idle, "未连接", "开始连接", "退出"},
        {"chinese", connected, "已连接", "断开连接", "退出"},
        {"chinese", connecting, "正在连接...", "正在连接...", "退出"},
        {"chinese", disconnecting, "正在断开...", "正在断开...", "退出"},
        {"english", idle, "Not connected", "Connect", "Exit"},
        {"english", connected, "Connected", "Disconnect", "Exit"},
        {"en", connecting, "Connecting...", "Connecting...", "Exit"},
        {"Russian", disconnecting, "Disconnecting...", "Disconnecting...", "Exit"},
    };
    for (const auto& c : cases) {
        const TrayMenuTexts texts = MenuTexts(c.language, c.state);
        EXPECT_EQ(texts.status, c.status) << c.language;
        EXPECT_EQ(texts.toggle, c.toggle) << c.language;
        EXPECT_EQ(texts.exit, c.exit) << c.language;
    }
}

TEST(TrayChoice, FollowsTheStateAfterTheMenuClosed) {
    // The state may change while the menu is open, so the choice depends on the state now and not
    // on the text the user saw. With the toggle row, idle gives showWindow and toggle, connected
    // gives toggle alone, and busy gives neither.
    const struct {
        TrayRow row;
        TrayState now;
        bool showWindow, toggle, exit;
    } cases[] = {
        {TrayRow::toggle, {false, false, false}, true, true, false},  // Connect shows the window
        {TrayRow::toggle, {true, false, false}, false, true, false},  // Disconnect does not
        {TrayRow::toggle, {false, true, false}, false, false, false}, // busy meanwhile: nothing
        {TrayRow::exit, {false, true, true}, false, false, true},     // Exit works while busy
        {TrayRow::none, {}, false, false, false},
    };
    for (const auto& c : cases) {
        const TrayChoice choice = ChoiceFor(c.row, c.now);
        EXPECT_EQ(choice.showWindow, c.showWindow);
        EXPECT_EQ(choice.toggle, c.toggle);
        EXPECT_EQ(choice.exit, c.exit);
    }
}

}  // namespace
}  // namespace tarvo::host
