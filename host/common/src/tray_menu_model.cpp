/*
 * Holds the tray's logic apart from any window code. Calls from the application update the
 * TrayModel through ApplyTrayCall; MenuTexts turns its language and flags into the menu's words,
 * and ChoiceFor turns a chosen row into actions for the host. Nothing is kept here between calls,
 * as the caller owns the model.
 */
#include "tarvo/host/tray_menu_model.hpp"

namespace tarvo::host {
namespace {

enum class Language { russian, chinese, english };

Language LanguageOf(std::string_view word) {
    if (word == "russian") {
        return Language::russian;
    }
    if (word == "chinese") {
        return Language::chinese;
    }
    return Language::english;
}

struct Phrase {
    const char* russian;
    const char* chinese;
    const char* english;

    // The return after the switch covers a value outside the three enumerators.
    std::string In(Language language) const {
        switch (language) {
        case Language::russian: return russian;
        case Language::chinese: return chinese;
        case Language::english: return english;
        }
        return english;
    }
};

constexpr Phrase kDisconnecting{"Отключение...", "正在断开...", "Disconnecting..."};
constexpr Phrase kConnecting{"Подключение...", "正在连接...", "Connecting..."};
constexpr Phrase kConnected{"Подключено", "已连接", "Connected"};
constexpr Phrase kDisconnect{"Отключить", "断开连接", "Disconnect"};
constexpr Phrase kNotConnected{"Не подключено", "未连接", "Not connected"};
constexpr Phrase kConnect{"Подключить", "开始连接", "Connect"};
constexpr Phrase kExit{"Выйти", "退出", "Exit"};

}  // namespace

// A state on its way is busy but not connected: "disconnecting" gives false, true, true, and
// "connecting" gives false, true, false.
TrayState TrayStateFromName(std::string_view state) {
    return {state == "connected", state == "connecting" || state == "disconnecting", state == "disconnecting"};
}

TrayCallEffect ApplyTrayCall(const channel::MethodCall& call, TrayModel& model) {
    // Both known methods carry a text, so a call with another argument is unknown whatever its
    // name, and the model stays as it was.
    const std::string* text = call.arguments.getIf<std::string>();
    if (text == nullptr) {
        return TrayCallEffect::unknown;
    }
    if (call.method == "setConnectionState") {
        model.state = TrayStateFromName(*text);
        return TrayCallEffect::stateChanged;
    }
    if (call.method == "setLanguage") {
        // The word is stored unchecked; one that is not known shows as English when the menu is
        // built.
        model.language = *text;
        return TrayCallEffect::languageChanged;
    }
    return TrayCallEffect::unknown;
}

TrayCallEffect AnswerTrayCall(const channel::MethodCall& call, TrayModel& model, channel::MethodResponder& reply) {
    const TrayCallEffect effect = ApplyTrayCall(call, model);
    if (effect == TrayCallEffect::unknown) {
        reply.notImplemented();
    } else {
        reply.success();
    }
    return effect;
}

TrayMenuTexts MenuTexts(std::string_view languageWord, const TrayState& state) {
    const Language language = LanguageOf(languageWord);
    TrayMenuTexts texts;
    // Tested before the connected flag, so a change in progress decides the texts. The toggle row
    // then repeats the status, matching ChoiceFor, which ignores that row while busy.
    if (state.busy) {
        texts.status = (state.disconnecting ? kDisconnecting : kConnecting).In(language);
        texts.toggle = texts.status;
    } else if (state.connected) {
        texts.status = kConnected.In(language);
        texts.toggle = kDisconnect.In(language);
    } else {
        texts.status = kNotConnected.In(language);
        texts.toggle = kConnect.In(language);
    }
    texts.exit = kExit.In(language);
    return texts;
}

TrayChoice ChoiceFor(TrayRow row, const TrayState& now) {
    TrayChoice choice;
    // The flags must be current: if the connection became busy while the menu was open, the toggle
    // is dropped.
    if (row == TrayRow::toggle && !now.busy) {
        choice.showWindow = !now.connected;
        choice.toggle = true;
    }
    choice.exit = row == TrayRow::exit;
    return choice;
}

}  // namespace tarvo::host
