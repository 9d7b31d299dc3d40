// The system proxy against Wine's real reg.exe, then the Win32 host's restore reading the
// snapshot back. The Windows lane runs it (see windows/system_proxy_against_wine_reg.sh): it
// names a wrapper that stands at the reg.exe path and runs Wine's reg.exe in the lane's prefix,
// and a wrapper that runs the MinGW-built host restore there.

#include "platforms/process/qt_process_runner.hpp"
#include "qt_app_fixture.hpp"
#include "base/time/system_clock.hpp"
#include "platforms/windows/reg_exe_registry.hpp"
#include "platforms/windows/windows_system_proxy.hpp"

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;

// Both keys come from shared Latin-1 constants and are converted once, so the checks read the same
// keys that the constants name.
const QString kSettings = QString::fromLatin1(kInternetSettingsKey);
const QString kRecovery = QString::fromLatin1(kProxyRecoveryKey);

class WineRegExeTest : public tarvo::testing::QtAppTest {
protected:
    // Skipping here keeps the test body from running, which matters because the three pointers
    // below are still null at that point. One missing path is enough to skip, since the tests need
    // both programs.
    void SetUp() override {
        if (regExe.isEmpty() || hostRestore.isEmpty()) {
            GTEST_SKIP() << "run by the Windows lane, which provides TARVO_WINE_REG_EXE and TARVO_WINE_HOST_RESTORE";
        }
        // Each object is built on the one before it: the registry starts reg.exe through the
        // runner, and the proxy reads and writes through the registry.
        runner = std::make_unique<QtProcessRunner>(clock);
        registry = std::make_unique<RegExeRegistry>(*runner, regExe);
        proxy = std::make_unique<WindowsSystemProxy>(*registry, [] () -> QCoro::Task<void> { co_return; }, clock, 1);
        // The user's settings before any connection: a disabled proxy, no bypass list.
        removeIfThere(kRecovery, {});
        removeIfThere(kSettings, QStringLiteral("ProxyOverride"));
        // The number is written as 0, but reg.exe prints it as 0x0, so the later checks compare
        // with the hexadecimal form.
        write(kSettings, QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0")});
        write(kSettings, QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("home.example:3128")});
    }

    std::optional<WindowsRegistryValue> read(const QString &key, const QString &name) {
        return await(registry->read(key, name), 60s);
    }
    void write(const QString &key, const QString &name, WindowsRegistryValue value) {
        await(registry->write(key, name, std::move(value)), 60s);
    }
    // An empty name removes the whole key, any other name just that value. A ProcessException is
    // taken to mean that there was nothing to remove, while other exceptions still fail the test.
    void removeIfThere(const QString &key, const QString &name) {
        try {
            await(name.isEmpty() ? registry->removeKey(key) : registry->remove(key, name), 60s);
        } catch (const ProcessException &) {
            // not there
        }
    }
    // Checks for the state that SetUp wrote. ProxyOverride has to be absent again, not merely
    // empty, because the user had none before connect() created it. A missing Active value shows
    // that the recovery record was cleared as well.
    void expectUsersSettings() {
        EXPECT_EQ(read(kSettings, QStringLiteral("ProxyEnable")),
                  (WindowsRegistryValue{QStringLiteral("REG_DWORD"), QStringLiteral("0x0")}));
        EXPECT_EQ(read(kSettings, QStringLiteral("ProxyServer")),
                  (WindowsRegistryValue{QStringLiteral("REG_SZ"), QStringLiteral("home.example:3128")}));
        EXPECT_EQ(read(kSettings, QStringLiteral("ProxyOverride")), std::nullopt);
        EXPECT_EQ(read(kRecovery, QStringLiteral("Active")), std::nullopt);
    }
    void connect() {
        snapshot = await(proxy->captureAndPersist(), 120s);
        await(proxy->enableLocalHttpProxy(20809), 120s);
        EXPECT_EQ(read(kSettings, QStringLiteral("ProxyServer")),
                  (WindowsRegistryValue{QStringLiteral("REG_SZ"), QStringLiteral("127.0.0.1:20809")}));
        EXPECT_EQ(read(kSettings, QStringLiteral("ProxyOverride")),
                  (WindowsRegistryValue{QStringLiteral("REG_SZ"), QStringLiteral("<local>")}));
        EXPECT_EQ(read(kRecovery, QStringLiteral("ExpectedProxyEnable")),
                  (WindowsRegistryValue{QStringLiteral("REG_DWORD"), QStringLiteral("0x1")}));
    }

    // Both paths are read when the fixture is constructed, before SetUp runs. An unset variable
    // gives an empty string, which SetUp takes as the sign to skip.
    const QString regExe = qEnvironmentVariable("TARVO_WINE_REG_EXE");
    const QString hostRestore = qEnvironmentVariable("TARVO_WINE_HOST_RESTORE");
    // Members are destroyed in reverse order, so the proxy goes before the registry, the registry
    // before the runner, and the clock last. Keep this order, since each was given a reference to
    // an earlier one.
    SystemClock clock;
    std::unique_ptr<QtProcessRunner> runner;
    std::unique_ptr<RegExeRegistry> registry;
    std::unique_ptr<WindowsSystemProxy> proxy;
    WindowsProxySnapshot snapshot;
};

TEST_F(WineRegExeTest, TheApplicationsOwnRestoreReadsWhatRegExePrints) {
    connect();
    EXPECT_EQ(snapshot.proxyServer, (WindowsRegistryValue{QStringLiteral("REG_SZ"), QStringLiteral("home.example:3128")}));
    await(proxy->restore(snapshot), 120s);
    expectUsersSettings();
}

TEST_F(WineRegExeTest, TheHostRestoresTheSnapshotThatTheApplicationLeft) {
    connect();
    await(proxy->recordGuardedCore(), 60s);
    // The application ends without restoring; the Win32 host's restore finds the snapshot.
    ProcessCommand restore{hostRestore, {}, {}, {}};
    RunOptions options;
    // The runner's limit of 120 s is shorter than the 150 s wait below, so a restore that hangs
    // meets the runner's limit first.
    options.timeLimit = 120s;
    const ProcessResult result = await(runner->run(std::move(restore), options), 150s);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.value_or(QString()).toStdString();
    expectUsersSettings();
    // False means that nothing was left to recover: the host's restore has already used up the
    // record, so the application does not restore a second time.
    EXPECT_FALSE(await(proxy->recoverIfNeeded(), 60s));
}

// Values as users and other tools leave them: an expandable bypass list with spaces and an empty
// server. Both come back exactly, through the application's restore and through the host's.
TEST_F(WineRegExeTest, ExpandableAndEmptyValuesComeBackExactly) {
    // The type and the unexpanded text must both survive: %USERDOMAIN% may not be replaced by its
    // value, and the space must not cut the text short when the output of reg.exe is parsed.
    const WindowsRegistryValue bypass{QStringLiteral("REG_EXPAND_SZ"), QStringLiteral("%USERDOMAIN% .lan;<local>")};
    // A value that exists without text differs from a missing one, which read() reports as
    // nullopt.
    const WindowsRegistryValue server{QStringLiteral("REG_SZ"), QString()};
    for (const bool byHost : {false, true}) {
        SCOPED_TRACE(byHost ? "host" : "application");
        // Each round writes these two values anew but not ProxyEnable, so the host round starts
        // from the 0 that the application round must have restored.
        write(kSettings, QStringLiteral("ProxyOverride"), bypass);
        write(kSettings, QStringLiteral("ProxyServer"), server);
        snapshot = await(proxy->captureAndPersist(), 120s);
        EXPECT_EQ(snapshot.proxyOverride, bypass);
        EXPECT_EQ(snapshot.proxyServer, server);
        await(proxy->enableLocalHttpProxy(20809), 120s);
        if (byHost) {
            ProcessCommand restore{hostRestore, {}, {}, {}};
            RunOptions options;
            options.timeLimit = 120s;
            const ProcessResult result = await(runner->run(std::move(restore), options), 150s);
            EXPECT_EQ(result.exitCode, 0) << result.standardError.value_or(QString()).toStdString();
        } else {
            await(proxy->restore(snapshot), 120s);
        }
        EXPECT_EQ(read(kSettings, QStringLiteral("ProxyOverride")), bypass);
        EXPECT_EQ(read(kSettings, QStringLiteral("ProxyServer")), server);
        EXPECT_EQ(read(kSettings, QStringLiteral("ProxyEnable")),
                  (WindowsRegistryValue{QStringLiteral("REG_DWORD"), QStringLiteral("0x0")}));
        EXPECT_EQ(read(kRecovery, QStringLiteral("Active")), std::nullopt);
    }
}

} // namespace
} // namespace tarvo::platforms
