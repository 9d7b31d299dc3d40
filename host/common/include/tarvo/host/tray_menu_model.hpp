#pragma once
// The tray's state and menu as both hosts show them: the flags that the application sets
// over "nivra/tray", the menu texts per state and language, and what a chosen row does.

#include "tarvo/channel/channel_names.hpp"
#include "tarvo/channel/method_channel.hpp"

#include <string>
#include <string_view>

namespace tarvo::host {

inline constexpr const char* kTrayChannelName = channel::kTrayChannel;
inline constexpr char kRequestToggleConnectionMethod[] = "requestToggleConnection";
inline constexpr char kRequestExitMethod[] = "requestExit";
// How long the host waits for the application's answer to "requestExit" before it ends.
inline constexpr unsigned kExitFallbackMs = 8000;

struct TrayState {
    bool connected = false;
    bool busy = false;
    bool disconnecting = false;
};

// The flags for a connection state name; any other text clears all three.
TrayState TrayStateFromName(std::string_view state);

// What the application has told the tray.
struct TrayModel {
    TrayState state;
    std::string language = "russian";
};

enum class TrayCallEffect {
    stateChanged,     // answered success; the icon's picture follows the new state
    languageChanged,  // answered success
    unknown,          // answered not implemented
};

// Applies one call of the application to the model.
TrayCallEffect ApplyTrayCall(const channel::MethodCall& call, TrayModel& model);

// Applies the call and answers it: success with null, or not implemented.
TrayCallEffect AnswerTrayCall(const channel::MethodCall& call, TrayModel& model, channel::MethodResponder& reply);

struct TrayMenuTexts {
    std::string status;
    std::string toggle;
    std::string exit;
};

// Russian for "russian", Chinese for "chinese", English for any other word.
TrayMenuTexts MenuTexts(std::string_view language, const TrayState& state);

// The rows of the menu.
enum class TrayRow { none = 0, toggle = 1, exit = 2 };

struct TrayChoice {
    bool showWindow = false;  // bring the main window back first
    bool toggle = false;      // send "requestToggleConnection"
    bool exit = false;        // begin the exit
};

// What a chosen row does, from the flags as they are after the menu closed: the toggle row
// does nothing while busy, and shows the window first when not connected.
TrayChoice ChoiceFor(TrayRow row, const TrayState& now);

}  // namespace tarvo::host
