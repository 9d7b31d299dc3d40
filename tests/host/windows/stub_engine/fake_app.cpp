#include "fake_app.h"

#include "tarvo/channel/channel_names.hpp"

#include <windows.h>

#include <cstdio>
#include <sstream>

namespace tarvo::stub {
namespace {

constexpr const char* kHostChannels[] = {channel::kTrayChannel, channel::kNetworkServicesChannel};

std::wstring WideEnvironmentVariable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// Channel and method names are ASCII.
std::string AsciiEnvironmentVariable(const char* name) {
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::string value(size, '\0');
    value.resize(GetEnvironmentVariableA(name, value.data(), size));
    return value;
}

std::vector<std::pair<std::string, std::string>> ParseScript(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> calls;
    std::istringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        std::istringstream words(entry);
        std::string channel;
        std::string method;
        if (words >> channel >> method) {
            calls.emplace_back(channel, method);
        }
    }
    return calls;
}

std::string Describe(const channel::Value& value) {
    if (value.isNull()) {
        return "null";
    }
    if (const bool* flag = value.getIf<bool>()) {
        return *flag ? "true" : "false";
    }
    if (const std::int32_t* number = value.getIf<std::int32_t>()) {
        return std::to_string(*number);
    }
    if (const std::int64_t* number = value.getIf<std::int64_t>()) {
        return std::to_string(*number);
    }
    if (const std::string* text = value.getIf<std::string>()) {
        return *text;
    }
    return "<value>";
}

std::string Describe(const channel::MethodResult& result) {
    switch (result.kind()) {
    case channel::MethodResult::Kind::success:
        return "success " + Describe(result.value());
    case channel::MethodResult::Kind::error:
        return "error " + result.error().code + " " + result.error().message;
    case channel::MethodResult::Kind::notImplemented:
        return "notImplemented";
    case channel::MethodResult::Kind::channelMissing:
        return "channelMissing";
    }
    return "?";
}

}  // namespace

FakeApp::FakeApp(channel::BinaryMessenger& messenger)
    : _messenger(messenger),
      _logPath(WideEnvironmentVariable(L"TARVO_STUB_APP_LOG")),
      _script(ParseScript(AsciiEnvironmentVariable("TARVO_STUB_APP_CALLS"))) {
    for (const char* name : kHostChannels) {
        Channel(name).setMethodCallHandler(
            [this, name = std::string(name)](const channel::MethodCall& call,
                                             std::shared_ptr<channel::MethodResponder> reply) {
                Log("call " + name + " " + call.method);
                reply->success();
            });
    }
}

void FakeApp::FrameDrawn(bool windowShown) {
    Log(windowShown ? "frame shown" : "frame hidden");
    if (_started) {
        return;
    }
    _started = true;
    for (const auto& [channelName, method] : _script) {
        Channel(channelName).invokeMethod(method, {}, [this, channelName, method](const channel::MethodResult& result) {
            Log("reply " + channelName + " " + method + " " + Describe(result));
        });
    }
}

channel::MethodChannel& FakeApp::Channel(const std::string& name) {
    std::unique_ptr<channel::MethodChannel>& channel = _channels[name];
    if (!channel) {
        channel = std::make_unique<channel::MethodChannel>(_messenger, name);
    }
    return *channel;
}

void FakeApp::Log(const std::string& line) const {
    if (_logPath.empty()) {
        return;
    }
    if (FILE* log = _wfopen(_logPath.c_str(), L"ab")) {
        std::fputs((line + "\n").c_str(), log);
        std::fclose(log);
    }
}

}  // namespace tarvo::stub
