/*
 * Checks how the client takes over the user's proxy settings and gives them back, against a
 * scripted reg.exe and against the settings file used on Linux. The usual order is
 * captureAndPersist, which saves the user's values under the recovery key, then
 * enableLocalHttpProxy or disable, then restore, which puts back what is still the client's and
 * removes the key. If the application ends in between, recoverIfNeeded or the host's own restore
 * works from the saved key. The steps of a fixture test share one registry, clock and notification
 * counter, so a test that starts over replaces the scripted registry first.
 */
#include "base/errors/connection_exception.hpp"
#include "platforms/linux/proxy_settings_file_registry.hpp"
#include "platforms/linux/stand_in_network_query.hpp"
#include "qt_app_fixture.hpp"
#include "scripted_reg_exe.hpp"
#include "base/testing/fake_clock.hpp"
#include "platforms/windows/reg_exe_registry.hpp"
#include "platforms/windows/windows_exit_verifier.hpp"
#include "platforms/windows/windows_system_proxy.hpp"

#include "tarvo/host/proxy_recovery.hpp"
#include "tarvo/host/proxy_settings_file.hpp"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using testing::kRecoveryKey;
using testing::kRegExePath;
using testing::kSettingsKey;
using testing::StoredValue;

// A DWORD reads back as hexadecimal text, although the client writes it in decimal: Active is
// added with the data 1 and is found as 0x1.
const StoredValue kOff{QStringLiteral("REG_DWORD"), QStringLiteral("0x0")};
const StoredValue kOn{QStringLiteral("REG_DWORD"), QStringLiteral("0x1")};

StoredValue text(const char *data) { return {QStringLiteral("REG_SZ"), QString::fromUtf8(data)}; }

// The same pair of type and data as a StoredValue, but in the type that the client's own code
// returns.
WindowsRegistryValue value(const char *type, const char *data) {
    return {QString::fromLatin1(type), QString::fromUtf8(data)};
}

class WindowsSystemProxyTest : public testing::QtAppTest {
protected:
    // Runs the task to its end, moving the fake clock along so the proxy's own waits pass.
    template <typename T>
    T run(QCoro::Task<T> task) {
        return await(std::move(task), 10s, [this] { clock.advance(50ms); });
    }

    // An empty optional leaves the value as it is and does not delete it, so a test that needs a
    // value absent has to begin with a fresh registry.
    void setSettings(std::optional<StoredValue> enable, std::optional<StoredValue> server,
                     std::optional<StoredValue> bypass) {
        const std::pair<const char *, std::optional<StoredValue> *> values[] = {
            {"ProxyEnable", &enable}, {"ProxyServer", &server}, {"ProxyOverride", &bypass}};
        for (const auto &[name, stored] : values) {
            if (*stored) {
                reg.set(kSettingsKey, QString::fromLatin1(name), **stored);
            }
        }
    }
    std::optional<StoredValue> settingOf(const char *name) const {
        return reg.get(kSettingsKey, QString::fromLatin1(name));
    }

    // The order of these members matters, because members are built from top to bottom: registry
    // needs reg, and proxy needs registry and clock.
    testing::FakeClock clock;
    testing::ScriptedRegExe reg;
    RegExeRegistry registry{reg, kRegExePath};
    int notifications = 0;
    bool notifyFails = false;
    // The last argument is the port on which recovery looks for a core that still serves. Nothing
    // is expected to listen on port 1, so recovery is not held back in the tests that use this
    // proxy.
    WindowsSystemProxy proxy{registry,
                             [this]() -> QCoro::Task<void> {
                                 // Counted before the possible failure, so a notification that
                                 // fails is counted too.
                                 ++notifications;
                                 if (notifyFails) {
                                     throw StateException(QStringLiteral("unavailable"));
                                 }
                                 co_return;
                             },
                             clock, 1};
};

TEST(RegExeQueryOutput, FindsTheValueLineOfTheNamedValue) {
    struct Case {
        const char *output;
        const char *name;
        std::optional<WindowsRegistryValue> expected;
    };
    // A value line has to be indented, and the name must match whole and literally: A.B does not
    // find AxB, and ProxyServer does not find ProxyServerOld. White space before the data is
    // dropped but kept after it, so "  a b;c " gives "a b;c ". Empty data is still a value and
    // differs from nullopt, which means that no line was found.
    const Case cases[] = {
        {"\r\nHKEY_CURRENT_USER\\X\r\n    ProxyEnable    REG_DWORD    0x1\r\n\r\n", "ProxyEnable", value("REG_DWORD", "0x1")},
        {"\r\nHKCU\\X\r\n\tProxyServer\tREG_SZ\t  a b;c \r\n", "ProxyServer", value("REG_SZ", "a b;c ")},
        {"\r\nHKCU\\X\r\n    ProxyServer    REG_SZ    \r\n", "ProxyServer", value("REG_SZ", "")},
        {"\r\nHKCU\\X\r\n    AxB    REG_SZ    x\r\n", "A.B", std::nullopt},
        {"\r\nHKCU\\X\r\n    ProxyServerOld    REG_SZ    x\r\n", "ProxyServer", std::nullopt},
        {"ProxyServer    REG_SZ    x\r\n", "ProxyServer", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RegExeRegistry::parseQueryOutput(QString::fromUtf8(c.output), QString::fromLatin1(c.name)), c.expected)
            << c.output;
    }
}

TEST(WindowsProxySnapshot, TellsEnterpriseProxies) {
    struct Case {
        std::optional<WindowsRegistryValue> enable;
        std::optional<WindowsRegistryValue> server;
        std::optional<QString> autoConfig;
        bool enterprise;
    };
    const auto on = value("REG_DWORD", "0x1");
    const auto off = value("REG_DWORD", "0x0");
    const Case cases[] = {
        {on, value("REG_SZ", "127.0.0.1:20809"), std::nullopt, false},
        {on, value("REG_SZ", "localhost:8080"), std::nullopt, false},
        {on, value("REG_SZ", "[::1]:8080"), std::nullopt, false},
        {on, value("REG_SZ", "http=proxy.corp:80;https=proxy.corp:443"), std::nullopt, true},
        {off, value("REG_SZ", "http=proxy.corp:80;https=proxy.corp:443"), std::nullopt, false},
        {on, value("REG_SZ", "127.0.0.1:1;socks=10.0.0.2:1080"), std::nullopt, true},
        {on, value("REG_SZ", "http://[bad"), std::nullopt, true},
        {on, value("REG_SZ", ";  ;"), std::nullopt, false},
        {on, std::nullopt, std::nullopt, false},
        {off, std::nullopt, QStringLiteral("http://wpad/wpad.dat"), true},
        {std::nullopt, std::nullopt, QStringLiteral("   "), false},
    };
    for (const Case &c : cases) {
        // The third field, the bypass list, is left empty throughout: it has no part in these
        // cases.
        const WindowsProxySnapshot snapshot{c.enable, c.server, std::nullopt, c.autoConfig};
        EXPECT_EQ(snapshot.preserveEnterpriseProxy(), c.enterprise)
            << (c.server ? c.server->data.toStdString() : "") << " " << c.autoConfig.value_or("").toStdString();
    }
}

TEST_F(WindowsSystemProxyTest, EnablingSetsTheLocalProxyWithABypassListEndingInLocal) {
    struct Case {
        std::optional<StoredValue> bypass;
        const char *expected;
    };
    // The list a;b;a splits into three entries, the second a is dropped as a duplicate, and
    // <local> is added at the end, which gives a;b;<local>. Empty entries vanish, and a <local>
    // that is already there is not doubled.
    const Case cases[] = {
        {std::nullopt, "<local>"},
        {text("intranet;;<local>"), "intranet;<local>"},
        {text("a;b;a"), "a;b;<local>"},
        {text("a ;b"), "a ;b;<local>"}, // entries are not trimmed
    };
    for (const Case &c : cases) {
        // Assigned in place, so that the registry and the proxy built on this object go on with
        // the new, empty one.
        reg = testing::ScriptedRegExe();
        setSettings(kOff, std::nullopt, c.bypass);
        run(proxy.captureAndPersist());
        run(proxy.enableLocalHttpProxy(20811));
        EXPECT_EQ(settingOf("ProxyOverride"), text(c.expected));
        EXPECT_EQ(settingOf("ProxyServer"), text("127.0.0.1:20811"));
        EXPECT_EQ(settingOf("ProxyEnable"), kOn);
        // What the client wrote is recorded beside the snapshot, so that a later restore can tell
        // the client's own value from one that somebody changed since.
        EXPECT_EQ(reg.get(kRecoveryKey, QStringLiteral("ExpectedProxyOverride")), text(c.expected));
        EXPECT_EQ(reg.get(kRecoveryKey, QStringLiteral("ExpectedProxyEnable")), kOn);
    }
}

TEST_F(WindowsSystemProxyTest, SnapshotRecordsWhatWasThereAndRestoreBringsItBack) {
    setSettings(kOff, text("proxy.home:3128"), std::nullopt);
    const WindowsProxySnapshot snapshot = run(proxy.captureAndPersist());
    // A value that did not exist is recorded by its Present flag alone, so ProxyOverride has no
    // type or data here. For the others the type and the data are kept as text, even for a DWORD,
    // which lets them be written back as they were.
    const testing::ScriptedRegExe::Key expected = {
        {QStringLiteral("ProxyEnablePresent"), kOn},
        {QStringLiteral("ProxyEnableType"), text("REG_DWORD")},
        {QStringLiteral("ProxyEnableValue"), text("0x0")},
        {QStringLiteral("ProxyServerPresent"), kOn},
        {QStringLiteral("ProxyServerType"), text("REG_SZ")},
        {QStringLiteral("ProxyServerValue"), text("proxy.home:3128")},
        {QStringLiteral("ProxyOverridePresent"), kOff},
        {QStringLiteral("Tracked"), kOn},
        {QStringLiteral("Active"), kOn},
    };
    EXPECT_EQ(reg.key(kRecoveryKey), expected);
    // Active has to be the last write. A snapshot that was cut short then lacks the mark, and
    // recovery does not act on it.
    EXPECT_EQ(reg.runs().back(), (QStringList{"add", kRecoveryKey, "/v", "Active", "/t", "REG_DWORD", "/d", "1", "/f"}));

    run(proxy.enableLocalHttpProxy(20809));
    run(proxy.restore(snapshot));
    EXPECT_EQ(settingOf("ProxyEnable"), kOff);
    EXPECT_EQ(settingOf("ProxyServer"), text("proxy.home:3128"));
    EXPECT_EQ(settingOf("ProxyOverride"), std::nullopt); // did not exist before: deleted
    EXPECT_FALSE(reg.hasKey(kRecoveryKey));
    // One notification for taking the settings over and one for giving them back.
    EXPECT_EQ(notifications, 2);
}

TEST_F(WindowsSystemProxyTest, RestoreLeavesValuesThatOthersChangedOrTheClientNeverWrote) {
    // TUN mode: only ProxyEnable is the client's; the user edits the bypass list meanwhile.
    setSettings(kOn, text("127.0.0.1:20809"), text("a"));
    const WindowsProxySnapshot tunSnapshot = run(proxy.captureAndPersist());
    run(proxy.disable());
    reg.set(kSettingsKey, QStringLiteral("ProxyOverride"), text("user-edit"));
    // In TUN mode the client did not write the server, so this change does not mean that another
    // program took over: the switch is still put back to on.
    reg.set(kSettingsKey, QStringLiteral("ProxyServer"), text("127.0.0.1:1"));
    run(proxy.restore(tunSnapshot));
    EXPECT_EQ(settingOf("ProxyEnable"), kOn);
    EXPECT_EQ(settingOf("ProxyOverride"), text("user-edit"));
    EXPECT_EQ(settingOf("ProxyServer"), text("127.0.0.1:1"));

    // System-proxy mode: the user's new bypass list is kept, the other two come back.
    reg = testing::ScriptedRegExe();
    setSettings(kOff, text("old:1"), text("old"));
    const WindowsProxySnapshot snapshot = run(proxy.captureAndPersist());
    run(proxy.enableLocalHttpProxy(20809));
    // Only the bypass list is changed, and the server is still the client's. Ownership of the
    // proxy therefore stands, and the edited value alone is left out of the restore.
    reg.set(kSettingsKey, QStringLiteral("ProxyOverride"), text("mine"));
    run(proxy.restore(snapshot));
    EXPECT_EQ(settingOf("ProxyEnable"), kOff);
    EXPECT_EQ(settingOf("ProxyServer"), text("old:1"));
    EXPECT_EQ(settingOf("ProxyOverride"), text("mine"));
}

TEST_F(WindowsSystemProxyTest, RestoreLeavesAProxyThatAnotherProgramNowOwns) {
    setSettings(kOff, std::nullopt, std::nullopt);
    const WindowsProxySnapshot snapshot = run(proxy.captureAndPersist());
    run(proxy.enableLocalHttpProxy(20809));
    // In system-proxy mode the server tells who owns the proxy. After this change even ProxyEnable
    // stays on, although it still holds what the client wrote: turning it off would cut off the
    // other program's proxy.
    reg.set(kSettingsKey, QStringLiteral("ProxyServer"), text("127.0.0.1:7890"));
    // Drops the count from enabling, so that the check below sees only what restore does. With no
    // setting changed there is nothing to announce.
    notifications = 0;
    run(proxy.restore(snapshot));
    EXPECT_EQ(settingOf("ProxyServer"), text("127.0.0.1:7890"));
    EXPECT_EQ(settingOf("ProxyEnable"), kOn);
    EXPECT_FALSE(reg.hasKey(kRecoveryKey));
    EXPECT_EQ(notifications, 0);
}

TEST_F(WindowsSystemProxyTest, EnablingGivesAdviceWhenWindowsShowsAnotherSetting) {
    struct Case {
        const char *name;
        std::function<void()> other; // what another program does right after our last write
        ConnectionAction expected;
    };
    // The advice follows from the settings read back after the change. Another server on this
    // machine points to a local program, a server elsewhere to a company policy, and a switch that
    // is off to the proxy settings themselves.
    const Case cases[] = {
        {"another local proxy takes over",
         [this] { reg.set(kSettingsKey, QStringLiteral("ProxyServer"), text("127.0.0.1:7890")); },
         ConnectionAction::releaseSystemProxy},
        {"a policy puts the company proxy back",
         [this] { reg.set(kSettingsKey, QStringLiteral("ProxyServer"), text("proxy.corp:8080")); },
         ConnectionAction::companyProxy},
        {"the switch is turned off again",
         [this] { reg.set(kSettingsKey, QStringLiteral("ProxyEnable"), kOff); }, ConnectionAction::checkProxySettings},
        {"the server gets stray white space",
         [this] { reg.set(kSettingsKey, QStringLiteral("ProxyEnable"), kOff);
                  reg.set(kSettingsKey, QStringLiteral("ProxyServer"), text(" 127.0.0.1:20809")); },
         ConnectionAction::checkProxySettings},
    };
    for (const Case &c : cases) {
        reg = testing::ScriptedRegExe();
        // The switch is the last setting the client writes, so acting right after it places the
        // other program's change between that write and the client's check.
        reg.afterWrite([&c](const QString &key, const QString &name) {
            if (key == kSettingsKey && name == u"ProxyEnable") {
                c.other();
            }
        });
        try {
            run(proxy.enableLocalHttpProxy(20809));
            ADD_FAILURE() << c.name << ": no advice";
        } catch (const ConnectionAdvice &advice) {
            EXPECT_EQ(advice.action(), c.expected) << c.name;
        }
    }
}

TEST_F(WindowsSystemProxyTest, AFailedWriteStopsTheChangeWithTheToolsError) {
    setSettings(kOff, std::nullopt, std::nullopt);
    reg.failWritesOf(QStringLiteral("ProxyServer"));
    try {
        run(proxy.enableLocalHttpProxy(20809));
        ADD_FAILURE() << "the write failure was not reported";
    } catch (const ProcessException &error) {
        EXPECT_EQ(error.program(), QStringLiteral("reg.exe"));
        EXPECT_EQ(error.message(), QStringLiteral("ERROR: Access is denied."));
    }
    // The failure comes before the switch and the bypass list are touched. Windows goes on with
    // the user's settings, and there is no change to notify it of.
    EXPECT_EQ(settingOf("ProxyEnable"), kOff);
    EXPECT_EQ(settingOf("ProxyOverride"), std::nullopt);
    EXPECT_EQ(notifications, 0);
}

TEST_F(WindowsSystemProxyTest, AFailedNotifyKeepsTheSnapshotForALaterRestore) {
    setSettings(kOff, std::nullopt, std::nullopt);
    const WindowsProxySnapshot snapshot = run(proxy.captureAndPersist());
    run(proxy.enableLocalHttpProxy(20809));
    // Set only now, so that enabling still gets its notification through and only the one sent by
    // restore fails.
    notifyFails = true;
    EXPECT_THROW(run(proxy.restore(snapshot)), StateException);
    // The values go back before the notification and the key is removed after it. A failure
    // between the two leaves the snapshot in place, so the restore can be tried again.
    EXPECT_EQ(settingOf("ProxyEnable"), kOff);
    EXPECT_TRUE(reg.hasKey(kRecoveryKey));
}

TEST_F(WindowsSystemProxyTest, RecoveryActsOnlyOnASnapshotInForceThatNoCoreStillServes) {
    // This socket plays a core that still serves: the proxy below gets its port and finds it in
    // use for the whole test.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    WindowsSystemProxy guarded(registry, [] () -> QCoro::Task<void> { co_return; }, clock, listener.serverPort());

    // No snapshot, and a snapshot whose writing was cut short.
    EXPECT_FALSE(run(guarded.recoverIfNeeded()));
    // Without the Active mark this lone entry is the start of a snapshot whose writing did not
    // finish, so it must not be restored.
    reg.set(kRecoveryKey, QStringLiteral("ProxyEnablePresent"), kOn);
    EXPECT_FALSE(run(guarded.recoverIfNeeded()));

    setSettings(kOff, std::nullopt, std::nullopt);
    run(guarded.captureAndPersist());
    run(guarded.enableLocalHttpProxy(20809));
    // A core of the earlier run may still be serving: nothing changes.
    EXPECT_FALSE(run(guarded.recoverIfNeeded()));
    EXPECT_EQ(settingOf("ProxyEnable"), kOn);
    EXPECT_TRUE(reg.hasKey(kRecoveryKey));

    // The host guarded that core, so it ended with the host: whatever listens is not it.
    run(guarded.recordGuardedCore());
    // The listener is still open, so the record of the guarded core is the only thing that turns
    // the answer from false to true.
    EXPECT_TRUE(run(guarded.recoverIfNeeded()));
    EXPECT_EQ(settingOf("ProxyEnable"), kOff);
    EXPECT_EQ(settingOf("ProxyServer"), std::nullopt);
    EXPECT_FALSE(reg.hasKey(kRecoveryKey));
}

TEST_F(WindowsSystemProxyTest, RecoveryRefusesAnIncompleteSnapshot) {
    setSettings(kOff, text("old:1"), std::nullopt);
    run(proxy.captureAndPersist());
    run(proxy.enableLocalHttpProxy(20809));
    // The Present flag still says that there was a server, but its data is gone. Restoring it as
    // empty or as absent would lose the user's setting unnoticed, so recovery refuses and names
    // the value.
    reg.erase(kRecoveryKey, QStringLiteral("ProxyServerValue"));
    try {
        run(proxy.recoverIfNeeded());
        ADD_FAILURE() << "an incomplete snapshot was restored";
    } catch (const StateException &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("ProxyServer")));
    }
    // The refusal leaves the client's server value and the snapshot where they are.
    EXPECT_EQ(settingOf("ProxyServer"), text("127.0.0.1:20809"));
    EXPECT_TRUE(reg.hasKey(kRecoveryKey));
}

// The Linux stand-in keeps the same values in the per-user settings file, and the Linux host's
// restore reads the application's snapshot back from it.
TEST_F(WindowsSystemProxyTest, StandInFileRoundTripsThroughTheHostsRestore) {
    QTemporaryDir folder;
    const std::filesystem::path path = (folder.path() + QStringLiteral("/proxy-settings.json")).toStdString();
    {
        host::ProxySettingsFile file(path);
        file.Set(kSettingsKey.toStdString(), "ProxyEnable", {"REG_DWORD", "0x1"});
        file.Set(kSettingsKey.toStdString(), "ProxyServer", {"REG_SZ", "home:3128"});
        file.Set(kSettingsKey.toStdString(), "ProxyOverride", {"REG_SZ", "*.lan"});
        ASSERT_TRUE(file.Save());
    }
    ProxySettingsFileRegistry standIn(path);
    WindowsSystemProxy linuxProxy(standIn, [] () -> QCoro::Task<void> { co_return; }, clock, 1);
    const WindowsProxySnapshot snapshot = run(linuxProxy.captureAndPersist());
    EXPECT_EQ(snapshot.proxyServer, value("REG_SZ", "home:3128"));
    // The stand-in's system web proxy is what the file says, as Windows' would be.
    StandInNetworkQuery scripts(path);
    const QStringList echoUrls{QStringLiteral("https://1.1.1.1/cdn-cgi/trace"), QStringLiteral("https://[2606:4700:4700::1111]/")};
    // The result is keyed by the host alone: the brackets around the IPv6 address in the URL are
    // not part of the key.
    const std::map<QString, QString> before = run(effectiveProxies(scripts, echoUrls));
    EXPECT_EQ(before, (std::map<QString, QString>{{"1.1.1.1", "PROXY home:3128"}, {"2606:4700:4700::1111", "PROXY home:3128"}}));
    run(linuxProxy.enableLocalHttpProxy(20809));
    run(linuxProxy.recordGuardedCore());
    EXPECT_EQ(run(effectiveProxies(scripts, echoUrls)).at(QStringLiteral("1.1.1.1")), QStringLiteral("PROXY 127.0.0.1:20809"));

    host::ProxySettingsFile file(path);
    // The application's side wrote to the disk and not to this object, so the file has to be
    // loaded before the host can see the snapshot.
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.Get(kSettingsKey.toStdString(), "ProxyServer"), (host::RegistryValue{"REG_SZ", "127.0.0.1:20809"}));
    EXPECT_EQ(file.Get(kSettingsKey.toStdString(), "ProxyOverride"), (host::RegistryValue{"REG_SZ", "*.lan;<local>"}));
    EXPECT_EQ(file.Get(kProxyRecoveryKey, "ExpectedProxyEnable"), (host::RegistryValue{"REG_DWORD", "0x1"}));

    host::FileProxyRecoveryStore store(file);
    int hostNotifications = 0;
    EXPECT_TRUE(host::RestoreProxyFromRecovery(store, [&] { ++hostNotifications; }));
    EXPECT_EQ(hostNotifications, 1);
    // Loaded again so that the checks below see what the restore saved and not just what it left
    // in memory.
    ASSERT_TRUE(file.Load());
    EXPECT_FALSE(file.HasKey(kProxyRecoveryKey));
    EXPECT_EQ(file.Get(kSettingsKey.toStdString(), "ProxyEnable"), (host::RegistryValue{"REG_DWORD", "0x1"}));
    EXPECT_EQ(file.Get(kSettingsKey.toStdString(), "ProxyServer"), (host::RegistryValue{"REG_SZ", "home:3128"}));
    EXPECT_EQ(file.Get(kSettingsKey.toStdString(), "ProxyOverride"), (host::RegistryValue{"REG_SZ", "*.lan"}));
    // With the recovery key gone the application finds nothing to recover and does not restore a
    // second time.
    EXPECT_FALSE(run(linuxProxy.recoverIfNeeded()));
}

// Stands for the application ending at some point of a connect: the registry takes a given
// number of writes and nothing after them.
class EndingRegistry final : public RegistryAccess {
public:
    EndingRegistry(RegistryAccess &registry, int writes) : _registry(registry), _writesLeft(writes) {}
    QCoro::Task<std::optional<WindowsRegistryValue>> read(QString key, QString name) override {
        return _registry.read(std::move(key), std::move(name));
    }
    QCoro::Task<void> write(QString key, QString name, WindowsRegistryValue value) override {
        // The count is tested before it is lowered: with 2 writes left, two calls see 2 and 1 and
        // pass, and the third sees 0 and throws. With 0 the very first write fails. This is a
        // plain function that returns the inner task, so the exception comes from the call itself
        // and not from awaiting the task.
        if (_writesLeft-- <= 0) {
            throw StateException(QStringLiteral("the application has ended"));
        }
        return _registry.write(std::move(key), std::move(name), std::move(value));
    }
    QCoro::Task<void> remove(QString key, QString name) override {
        // Removals are passed on without being counted, so only writes mark the points where the
        // application can end.
        return _registry.remove(std::move(key), std::move(name));
    }
    QCoro::Task<void> removeKey(QString key) override { return _registry.removeKey(std::move(key)); }

private:
    RegistryAccess &_registry;
    int _writesLeft;
};

// Wherever the application ends between taking the snapshot and setting the proxy, the host's
// restore brings the user's own settings back.
TEST_F(WindowsSystemProxyTest, TheHostsRestoreBringsTheUsersSettingsBackWhereverTheApplicationEnded) {
    const std::string settings = kSettingsKey.toStdString();
    // The bypass list exists but is empty, which is not the same as absent: a restore that deleted
    // it would fail the comparison at the end.
    const std::vector<std::pair<std::string, host::RegistryValue>> users = {
        {"ProxyEnable", {"REG_DWORD", "0x0"}}, {"ProxyServer", {"REG_SZ", "home:3128"}}, {"ProxyOverride", {"REG_SZ", ""}}};
    // With all three values present the snapshot takes 3 x 3 writes for flag, type and data, plus
    // Tracked and Active, which makes 11. Enabling then writes each of the three twice, once as
    // its Expected entry and once as the setting, which makes 6. A change to either sequence has
    // to be followed here, or the loop no longer reaches the last writes.
    constexpr int kConnectWrites = 11 + 6; // the snapshot, then the three owned values
    // With 0 to 10 writes the application ends inside the snapshot, before Active is set, and the
    // user's settings are still untouched. With 11 to 16 it ends while taking the proxy over. The
    // last round, 17, lets the whole connect through.
    for (int writes = 0; writes <= kConnectWrites; ++writes) {
        SCOPED_TRACE(writes);
        QTemporaryDir folder;
        const std::filesystem::path path = (folder.path() + QStringLiteral("/proxy-settings.json")).toStdString();
        host::ProxySettingsFile file(path);
        for (const auto &[name, stored] : users) {
            file.Set(settings, name, stored);
        }
        ASSERT_TRUE(file.Save());
        ProxySettingsFileRegistry standIn(path);
        EndingRegistry ending(standIn, writes);
        WindowsSystemProxy dying(ending, [] () -> QCoro::Task<void> { co_return; }, clock, 1);
        try {
            run(dying.captureAndPersist());
            run(dying.enableLocalHttpProxy(20809));
        } catch (const StateException &) {
            // ended here
        }
        ASSERT_TRUE(file.Load());
        host::FileProxyRecoveryStore store(file);
        // The result is not checked, because in the early rounds there is no finished snapshot to
        // restore. What counts is the state of the user's values afterwards.
        host::RestoreProxyFromRecovery(store, [] {});
        ASSERT_TRUE(file.Load());
        for (const auto &[name, stored] : users) {
            EXPECT_EQ(file.Get(settings, name), stored) << name;
        }
    }
}

} // namespace
} // namespace tarvo::platforms
