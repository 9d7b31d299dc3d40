// The C registration functions, through an in-process engine as the host program uses them.
#include "tarvo/channel/method_channel.hpp"
#include "tarvo/plugins/application_support_folder.hpp"
#include "tarvo/plugins/secure_storage_plugin.hpp"
#include "tarvo/plugins/url_launcher_plugin.hpp"
#include "scoped_environment.hpp"
#include "temporary_folder.hpp"
#include "test_engine.hpp"

#include <gtest/gtest.h>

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

// Registered plug-ins live until the process ends, and so does this engine.
engine::test::TestEngine& engineForTheProcess() {
    static auto* const engine = new engine::test::TestEngine();
    return *engine;
}

MethodResult call(const char* channelName, const std::string& method, Value arguments) {
    channel::MethodChannel channel(engineForTheProcess().app(), channelName);
    std::optional<MethodResult> result;
    channel.invokeMethod(method, std::move(arguments), [&result](const MethodResult& r) { result = r; });
    return result.value_or(MethodResult::channelMissing());
}

TEST(PluginRegistration, SecureStorageAnswersOnItsChannelWithTheStoreInTheSupportFolder) {
    static test::TemporaryFolder base;  // the plug-in may still use it until the process ends
    test::ScopedEnvironment folder(folderVariable, base.path().string());

    TarvoSecureStoragePluginRegisterWithRegistrar(engineForTheProcess().registrar());
    Value write;
    write.set("key", "k");
    write.set("value", "v");
    ASSERT_TRUE(call("tarvo/secure_storage", "write", write).isSuccess());

    EXPECT_FALSE(fs::is_empty(base.path() / "Tarvo"));
    // Registering again replaces the plug-in; the new one reads what the old one wrote.
    TarvoSecureStoragePluginRegisterWithRegistrar(engineForTheProcess().registrar());
    Value read;
    read.set("key", "k");
    EXPECT_EQ(call("tarvo/secure_storage", "read", read).value(), Value("v"));
}

TEST(PluginRegistration, UrlLauncherAnswersOnItsChannel) {
    TarvoUrlLauncherPluginRegisterWithRegistrar(engineForTheProcess().registrar());
    Value arguments;
    arguments.set("url", "file:///etc/passwd");  // refused before any system handler runs
    const MethodResult result = call("tarvo/url_launcher", "launch", arguments);
    ASSERT_EQ(result.kind(), MethodResult::Kind::error);
    EXPECT_EQ(result.error().code, "invalid_url");
}

TEST(PluginRegistration, NullRegistrarIsIgnored) {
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
