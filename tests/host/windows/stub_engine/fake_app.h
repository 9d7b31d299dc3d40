#pragma once
// A scripted stand-in for the application on the app side of the engine's messenger.
//
// It answers every call that the host makes on the tray and network-services channels with
// success, and writes one line per call to the log ("call <channel> <method>"). For every
// drawn frame it logs whether the top-level window of the view was visible while the frame was
// drawn ("frame shown" or "frame hidden"). Once the first frame is drawn it makes the calls
// listed in TARVO_STUB_APP_CALLS ("<channel> <method>" entries separated by ';', no arguments)
// and logs each answer:
//     reply <channel> <method> success <value> | error <code> <message> | notImplemented | channelMissing
// The log is the file named by TARVO_STUB_APP_LOG; without it nothing is written.

#include "tarvo/channel/method_channel.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::stub {

class FakeApp {
public:
    explicit FakeApp(channel::BinaryMessenger& messenger);

    // A frame was drawn while the view's top-level window was (or was not) visible; the first
    // frame also makes the scripted calls.
    void FrameDrawn(bool windowShown);

private:
    channel::MethodChannel& Channel(const std::string& name);
    void Log(const std::string& line) const;

    channel::BinaryMessenger& _messenger;
    std::wstring _logPath;
    std::vector<std::pair<std::string, std::string>> _script;  // channel, method
    std::map<std::string, std::unique_ptr<channel::MethodChannel>> _channels;
    bool _started = false;
};

}  // namespace tarvo::stub
