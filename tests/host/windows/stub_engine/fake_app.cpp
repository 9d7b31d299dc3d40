/*
 * Parses its scripts once, in the constructor, which also installs a handler on both host
 * channels. Incoming host calls pass through that handler: it logs, probes the timer, then answers
 * or holds the reply. Outgoing calls start from the first FrameDrawn, and their answers come back
 * to callbacks that log them. FrameDrawn also stores the window that ProbeTimer needs, so a probe
 * before the first frame finds no timer. Handlers and callbacks capture `this`, so the object must
 * stay in place while they can still run.
 */
#include "fake_app.h"

#include "tarvo/channel/channel_names.hpp"

#include <windows.h>

#include <cstdio>
#include <sstream>

namespace tarvo::stub {
namespace {

constexpr const char* kHostChannels[] = {channel::kTrayChannel, channel::kNetworkServicesChannel};

// The first call gives the size with the terminating NUL, the second the length without it, and
// the resize cuts the string to that. For "ab" these are 3 and 2. An unset variable and an empty
// one both give an empty string.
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

// The call type is a template parameter because ScriptedCall is private to FakeApp: the
// constructor may name it, this free function may not. Entries without both a channel and a method
// are skipped, and words after the third are ignored, so "a b 5;;c" gives the single call {a, b,
// 5}.
template <typename Call> std::vector<Call> ParseScript(const std::string& text) {
    std::vector<Call> calls;
    std::istringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        std::istringstream words(entry);
        Call call;
        if (words >> call.channel >> call.method) {
            // A missing third word leaves the argument empty, which Argument() turns into a null
            // value.
            words >> call.argument;
            calls.push_back(call);
        }
    }
    return calls;
}

// Starts `program` as a child of this process; its id, or 0.
unsigned long StartChild(const std::wstring& program) {
    // CreateProcessW may write into its command line, so it needs a mutable buffer. The quotes
    // keep a path with spaces together as the child's first argument.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        return 0;
    }
    // Closing the handles does not end the child; it runs on and is known from here on by its id.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

// The log keeps the value but not its type: a 32-bit 5, a 64-bit 5 and the text "5" all read "5".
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

// "<timer id> <milliseconds> <channel> <method>", or none.
template <typename Probe> std::optional<Probe> ParseTimerProbe(const std::string& text) {
    // All four words must parse. An unset variable gives empty text, which fails at the first
    // word, and without a probe ProbeTimer does nothing.
    std::istringstream words(text);
    Probe probe;
    if (!(words >> probe.id >> probe.milliseconds >> probe.trigger.channel >> probe.trigger.method)) {
        return std::nullopt;
    }
    return probe;
}

}  // namespace

FakeApp::FakeApp(channel::BinaryMessenger& messenger)
    : _messenger(messenger),
      _logPath(WideEnvironmentVariable(L"TARVO_STUB_APP_LOG")),
      _script(ParseScript<ScriptedCall>(AsciiEnvironmentVariable("TARVO_STUB_APP_CALLS"))),
      _unanswered(ParseScript<ScriptedCall>(AsciiEnvironmentVariable("TARVO_STUB_APP_UNANSWERED"))),
      _timerProbe(ParseTimerProbe<TimerProbe>(AsciiEnvironmentVariable("TARVO_STUB_APP_TIMER"))) {
    for (const char* name : kHostChannels) {
        Channel(name).setMethodCallHandler(
            [this, name = std::string(name)](const channel::MethodCall& call,
                                             std::shared_ptr<channel::MethodResponder> reply) {
                Log("call " + name + " " + call.method);
                // Runs before the reply, so the timer is looked up while the host's call is still
                // unanswered.
                ProbeTimer(name, call.method);
                for (const ScriptedCall& unanswered : _unanswered) {
                    if (unanswered.channel == name && unanswered.method == call.method) {
                        // Holding the responder keeps it alive as long as this object, without an
                        // answer being given.
                        _held.push_back(std::move(reply));
                        return;
                    }
                }
                reply->success();
            });
    }
}

channel::Value FakeApp::Argument(const std::string& word) const {
    if (word.empty()) {
        return {};
    }
    if (word == "child") {
        // Still 0 when no child was started or its start failed.
        return static_cast<std::int32_t>(_childId);
    }
    // A sign is not a digit: "250" becomes the integer 250, while "-5" stays a text.
    if (word.find_first_not_of("0123456789") == std::string::npos) {
        return static_cast<std::int32_t>(std::stol(word));
    }
    return word;
}

// Only an existing timer can be killed; starting it again under the same id keeps the host's
// own handling of its tick.
void FakeApp::ProbeTimer(const std::string& channel, const std::string& method) {
    if (!_timerProbe || _timerProbe->trigger.channel != channel || _timerProbe->trigger.method != method) {
        return;
    }
    const std::string name = "timer " + std::to_string(_timerProbe->id);
    // KillTimer fails for an id the window has no timer for, which makes it the test of existence
    // as well.
    if (_window == nullptr || !KillTimer(_window, _timerProbe->id)) {
        Log(name + " missing");
        return;
    }
    Log(name + " found");
    // Without a callback the tick reaches the window procedure as WM_TIMER, and it repeats at the
    // new interval until the timer is killed.
    SetTimer(_window, _timerProbe->id, _timerProbe->milliseconds, nullptr);
}

void FakeApp::FrameDrawn(HWND window) {
    _window = window;
    Log(IsWindowVisible(window) != FALSE ? "frame shown" : "frame hidden");
    if (_started) {
        return;
    }
    // Set before anything is started, so a further frame cannot run the script a second time.
    _started = true;
    // The child comes before the scripted calls because their "child" argument reads _childId.
    const std::wstring child = WideEnvironmentVariable(L"TARVO_STUB_APP_CHILD");
    if (!child.empty()) {
        _childId = StartChild(child);
        Log("child " + std::to_string(_childId));
    }
    // The loop does not wait for answers. Each callback holds its own copy of the call, so its
    // names are there whenever the answer comes.
    for (const ScriptedCall& call : _script) {
        Channel(call.channel).invokeMethod(call.method, Argument(call.argument),
                                           [this, call](const channel::MethodResult& result) {
                                               Log("reply " + call.channel + " " + call.method + " " + Describe(result));
                                           });
    }
}

channel::MethodChannel& FakeApp::Channel(const std::string& name) {
    // The lookup inserts an empty pointer for a new name, filled just below. Later uses of the
    // name get the same object, so a scripted call on a host channel shares the one that carries
    // the handler.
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
    // Opening and closing the file around every line lets a test read it while the process runs.
    // Binary mode keeps "\n" a single byte; if the file cannot be opened, the line is dropped.
    if (FILE* log = _wfopen(_logPath.c_str(), L"ab")) {
        std::fputs((line + "\n").c_str(), log);
        std::fclose(log);
    }
}

}  // namespace tarvo::stub
