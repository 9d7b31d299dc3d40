// The C registration functions, through an in-process engine as the host program uses them.
#include "tarvo/channel/method_channel.hpp"
#include "tarvo/plugins/application_support_folder.hpp"
#include "tarvo/plugins/host_plugins.hpp"
#include "tarvo/plugins/secure_storage_plugin.hpp"
#include "tarvo/plugins/url_launcher_plugin.hpp"
#include "gated_opener.hpp"
#include "scoped_environment.hpp"
#include "temporary_folder.hpp"
#include "test_loop.hpp"
#include "test_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace tarvo::plugins {
namespace {

using channel::MethodResult;
using channel::Value;
namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* folderVariable = "APPDATA";
#else
constexpr const char* folderVariable = "XDG_DATA_HOME";
#endif

MethodResult call(engine::test::TestEngine& engine, const char* channelName, const std::string& method,
                  Value arguments = {}) {
    channel::MethodChannel channel(engine.app(), channelName);
    std::optional<MethodResult> result;
    channel.invokeMethod(method, std::move(arguments), [&result](const MethodResult& r) { result = r; });
    return result.value_or(MethodResult::channelMissing());
}

Value keyArguments(const char* key) {
    Value arguments;
    arguments.set("key", key);
    return arguments;
}

class PluginRegistration : public testing::Test {
protected:
    test::TemporaryFolder base;
    test::ScopedEnvironment folder{folderVariable, base.path().string()};
};

TEST_F(PluginRegistration, SecureStorageAnswersOnItsChannelWithTheStoreInTheSupportFolder) {
    engine::test::TestEngine engine;
    TarvoSecureStoragePluginRegisterWithRegistrar(engine.registrar(SecureStoragePlugin::pluginName));
    Value write = keyArguments("k");
    write.set("value", "v");
    ASSERT_TRUE(call(engine, "tarvo/secure_storage", "write", write).isSuccess());

    EXPECT_FALSE(fs::is_empty(base.path() / "Tarvo"));
    // Registering again replaces the plug-in; the new one reads what the old one wrote.
    TarvoSecureStoragePluginRegisterWithRegistrar(engine.registrar(SecureStoragePlugin::pluginName));
    EXPECT_EQ(call(engine, "tarvo/secure_storage", "read", keyArguments("k")).value(), Value("v"));
}

TEST_F(PluginRegistration, UrlLauncherAnswersOnItsChannel) {
    engine::test::TestEngine engine;
    TarvoUrlLauncherPluginRegisterWithRegistrar(engine.registrar(UrlLauncherPlugin::pluginName));
    Value arguments;
    arguments.set("url", "file:///etc/passwd");  // refused before any system handler runs
    const MethodResult result = call(engine, "tarvo/url_launcher", "launch", arguments);
    ASSERT_EQ(result.kind(), MethodResult::Kind::error);
    EXPECT_EQ(result.error().code, "invalid_url");
}

// Each engine owns its plug-ins: they go with it, and a later engine (whose registrars may
// well reuse the freed addresses) starts with plug-ins of its own.
TEST_F(PluginRegistration, EnginesOneAfterTheOtherEachOwnTheirPlugins) {
    for (int round = 0; round < 3; ++round) {
        auto engine = std::make_unique<engine::test::TestEngine>();
        TarvoSecureStoragePluginRegisterWithRegistrar(engine->registrar(SecureStoragePlugin::pluginName));
        TarvoUrlLauncherPluginRegisterWithRegistrar(engine->registrar(UrlLauncherPlugin::pluginName));

        EXPECT_TRUE(call(*engine, "tarvo/secure_storage", "containsKey", keyArguments("k")).isSuccess()) << round;
        EXPECT_EQ(call(*engine, "tarvo/url_launcher", "noSuchMethod").kind(), MethodResult::Kind::notImplemented)
            << round;
        engine.reset();  // under ASan: nothing of its plug-ins may reach into it afterwards
    }
}

// The system handler may answer after the engine has shut down (the user closed the program while
// it still started the browser): the answer then reaches nothing of the engine, which is gone.
// Under ASan a late answer that reached into it is a use after free.
TEST_F(PluginRegistration, AUrlHandlerAnsweringAfterTheEngineHasGoneReachesNothingOfIt) {
    test::TestLoop loop;
    const auto gate = std::make_shared<test::GatedOpener::Gate>();
    auto gone = gate->gone.get_future();
    auto engine = std::make_unique<engine::test::TestEngine>(loop.poster());
    registerUrlLauncherPlugin(engine->registrar(UrlLauncherPlugin::pluginName),
                              [gate] { return std::make_unique<test::GatedOpener>(gate); });
    {
        channel::MethodChannel channel(engine->app(), "tarvo/url_launcher");
        Value arguments;
        arguments.set("url", "https://example.com");
        channel.invokeMethod("launch", arguments);
    }
    loop.runUntil([] { return false; }, std::chrono::milliseconds(0));  // delivers the call: the handler starts
    ASSERT_EQ(gate->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    engine.reset();
    gate->release.set_value();
    // The opener goes with the handler's thread, once that thread is done with the plug-in's part.
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(PluginRegistrationWithoutEngine, NullRegistrarIsIgnored) {
    testing::internal::CaptureStderr();
    TarvoSecureStoragePluginRegisterWithRegistrar(nullptr);
    TarvoUrlLauncherPluginRegisterWithRegistrar(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not registered"), std::string::npos);
}

TEST(ApplicationSupportFolder, FollowsTheUsersDataFolder) {
#if defined(_WIN32)
    {
        test::ScopedEnvironment appData("APPDATA", "C:\\Users\\someone\\AppData\\Roaming");
        EXPECT_EQ(applicationSupportFolder(), fs::path("C:\\Users\\someone\\AppData\\Roaming\\Tarvo"));
    }
    test::ScopedEnvironment appData("APPDATA", std::nullopt);
    const fs::path fallback = applicationSupportFolder();
    EXPECT_EQ(fallback.filename(), fs::path("Tarvo"));
    EXPECT_TRUE(fallback.is_absolute());
#else
    test::ScopedEnvironment home("HOME", "/home/someone");
    {
        test::ScopedEnvironment xdg("XDG_DATA_HOME", "/data/someone");
        EXPECT_EQ(applicationSupportFolder(), fs::path("/data/someone/Tarvo"));
    }
    {
        test::ScopedEnvironment xdg("XDG_DATA_HOME", "relative/path");  // not absolute: ignored
        EXPECT_EQ(applicationSupportFolder(), fs::path("/home/someone/.local/share/Tarvo"));
    }
    test::ScopedEnvironment xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(applicationSupportFolder(), fs::path("/home/someone/.local/share/Tarvo"));
#endif
}

}  // namespace
}  // namespace tarvo::plugins
