#pragma once
// A scripted stand-in for the application on the app side of the engine's messenger.
//
// It answers every call that the host makes on the tray and network-services channels with
// success, and writes one line per call to the log ("call <channel> <method>"); a call named in
// TARVO_STUB_APP_UNANSWERED ("<channel> <method>" entries separated by ';') is logged but never
// answered, as by an application that hangs. For every drawn frame it logs whether the
// top-level window of the view was visible while the frame was drawn ("frame shown" or
// "frame hidden"). Once the first frame is drawn it starts the program named by
// TARVO_STUB_APP_CHILD, if any, as its own child and logs "child <process id>", then makes the
// calls listed in TARVO_STUB_APP_CALLS ("<channel> <method> [argument]" entries separated by
// ';'; an argument of digits is a 32-bit integer, "child" is the child's process id, any other
// word a text) and logs each answer:
//     reply <channel> <method> success <value> | error <code> <message> | notImplemented | channelMissing
// The log is the file named by TARVO_STUB_APP_LOG; without it nothing is written.
// TARVO_STUB_APP_TIMER ("<timer id> <milliseconds> <channel> <method>") looks for a timer of the
// view's top-level window whenever the host makes that call: a timer the host has started is
// logged as "timer <id> found" and started again to fire after the given time, so a test sees the
// host's own timer fire without waiting for it; without one, "timer <id> missing".

#include "tarvo/channel/method_channel.hpp"

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::stub {

class FakeApp {
public:
    explicit FakeApp(channel::BinaryMessenger& messenger);

    // A frame was drawn in the view whose top-level window is `window`; the first frame also
    // makes the scripted calls.
    void FrameDrawn(HWND window);

private:
    channel::MethodChannel& Channel(const std::string& name);
    void Log(const std::string& line) const;

    struct ScriptedCall {
        std::string channel;
        std::string method;
        std::string argument;
    };
    channel::Value Argument(const std::string& word) const;
    // Looks for the timer of TARVO_STUB_APP_TIMER when the host made that call.
    void ProbeTimer(const std::string& channel, const std::string& method);

    struct TimerProbe {
        UINT_PTR id = 0;
        UINT milliseconds = 0;
        ScriptedCall trigger;
    };

    channel::BinaryMessenger& _messenger;
    std::wstring _logPath;
    std::vector<ScriptedCall> _script;
    std::vector<ScriptedCall> _unanswered;
    std::vector<std::shared_ptr<channel::MethodResponder>> _held;
    std::optional<TimerProbe> _timerProbe;
    HWND _window = nullptr;
    unsigned long _childId = 0;
    std::map<std::string, std::unique_ptr<channel::MethodChannel>> _channels;
    bool _started = false;
};

}  // namespace tarvo::stub
