// The recovery rules over the Linux stand-in's proxy settings file.

#include "tarvo/host/proxy_settings_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tarvo::host {
namespace {

namespace fs = std::filesystem;
using Values = ProxySettingsFile::Key;

// The data is text even for a number, so these tests compare spellings: "0x0" and "0" would be
// different values.
RegistryValue Dword(const char* data) {
    return {"REG_DWORD", data};
}
RegistryValue Text(const char* data) {
    return {"REG_SZ", data};
}

// A full snapshot of a system-proxy connection: before it, the proxy was off with a server of
// the user's own and no bypass list; the client then wrote its own three values.
Values SystemProxySnapshot() {
    // Each setting has a Present flag, with Type and Value only where it was present.
    // ProxyOverride has flag 0 and nothing else, so restoring it means deleting it. The Expected
    // entries are what the client wrote; with Tracked at 1, a setting is put back only while it
    // still equals its Expected entry.
    return {{"Active", Dword("0x1")},
            {"Tracked", Dword("0x1")},
            {"ProxyEnablePresent", Dword("0x1")},
            {"ProxyEnableType", Text("REG_DWORD")},
            {"ProxyEnableValue", Text("0x0")},
            {"ProxyServerPresent", Dword("0x1")},
            {"ProxyServerType", Text("REG_SZ")},
            {"ProxyServerValue", Text("proxy.home:3128")},
            {"ProxyOverridePresent", Dword("0x0")},
            {"ExpectedProxyEnable", Dword("0x1")},
            {"ExpectedProxyServer", Text("127.0.0.1:20809")},
            {"ExpectedProxyOverride", Text("<local>")}};
}

// Equal to the three Expected entries of SystemProxySnapshot, so a tracked restore finds the
// settings unchanged. Altering one side alone would turn the restore cases into cases of a user's
// change.
Values ClientSettings() {
    return {{"ProxyEnable", Dword("0x1")}, {"ProxyServer", Text("127.0.0.1:20809")}, {"ProxyOverride", Text("<local>")}};
}

// Works on its own copy, so one base can serve many cases. A change without a value removes the
// name, and removing a name that is not there does nothing.
Values With(Values values, const std::map<std::string, std::optional<RegistryValue>>& changes) {
    for (const auto& [name, value] : changes) {
        if (value) {
            values[name] = *value;
        } else {
            values.erase(name);
        }
    }
    return values;
}

// One start state and its outcome. `restored` and `settingsAfter` are separate because a failed
// restore may already have put some values back, and `recoveryRemains` tells whether the snapshot
// is still there for another attempt.
struct RestoreCase {
    const char* name;
    Values settings;
    Values recovery;
    bool restored;
    Values settingsAfter;
    bool recoveryRemains;
};

class ProxyRecoveryRules : public ::testing::TestWithParam<RestoreCase> {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // picked. Each case gets its own folder, so no file is left over from an earlier one.
        char folder[] = "/tmp/tarvo-proxy-recovery-XXXXXX";
        // A fatal failure in SetUp makes the framework skip the test body, so no case runs without
        // its folder.
        ASSERT_NE(::mkdtemp(folder), nullptr);
        _folder = folder;
    }
    void TearDown() override { fs::remove_all(_folder); }

    fs::path File() const { return _folder / "proxy-settings.json"; }

    fs::path _folder;
};

// Three objects over the same path take turns: the first writes the start state, the second is
// used by the restore and the third reads the outcome. What is checked is thus what reached the
// disk, not what an object still held in memory.
TEST_P(ProxyRecoveryRules, RestoreFromTheSnapshot) {
    const RestoreCase& c = GetParam();
    ProxySettingsFile file(File());
    for (const auto& [name, value] : c.settings) {
        file.Set(kInternetSettingsKey, name, value);
    }
    for (const auto& [name, value] : c.recovery) {
        file.Set(kProxyRecoveryKey, name, value);
    }
    ASSERT_TRUE(file.Save());

    ProxySettingsFile used(File());
    FileProxyRecoveryStore store(used);
    int notified = 0;
    EXPECT_EQ(RestoreProxyFromRecovery(store, [&] { ++notified; }), c.restored);
    // The notification goes with success alone. A restore that stops halfway does not notify, even
    // when ProxyEnable has already been put back by then.
    EXPECT_EQ(notified, c.restored ? 1 : 0);

    ProxySettingsFile after(File());
    ASSERT_TRUE(after.Load());
    Values settings;
    // Gathers only names that exist, so a deleted value and one that was never set look the same.
    // No case sets AutoConfigURL; it is read to show that a restore does not add it.
    for (const char* name : {"ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL"}) {
        if (const std::optional<RegistryValue> value = after.Get(kInternetSettingsKey, name)) {
            settings[name] = *value;
        }
    }
    EXPECT_EQ(settings, c.settingsAfter);
    // Looks for the whole key, so a snapshot that has been used up must be gone entirely and not
    // merely emptied.
    EXPECT_EQ(after.HasKey(kProxyRecoveryKey), c.recoveryRemains);
}

// The settings from before the connection, as SystemProxySnapshot holds them. ProxyOverride is
// missing because it did not exist then.
const Values kBefore{{"ProxyEnable", Dword("0x0")}, {"ProxyServer", Text("proxy.home:3128")}};

// Settings are handled in the order ProxyEnable, ProxyServer, ProxyOverride, and the first bad
// entry stops the restore and keeps the snapshot. A bad server entry thus leaves ProxyEnable
// already at 0x0 but the client's server in place. A changed ProxyEnable protects only itself,
// while a changed ProxyServer means another program owns the proxy: all three stay, yet the result
// is success and the snapshot goes. In the TUN case the server and the bypass list have no
// Expected entry and are not touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRecoveryRules,
    ::testing::Values(
        RestoreCase{"trackedRestoresAllThree", ClientSettings(), SystemProxySnapshot(), true, kBefore, false},
        RestoreCase{"untrackedRestoresWithoutLookingAtThePresent",
                    {{"ProxyEnable", Dword("0x0")}, {"ProxyServer", Text("else:1")}},
                    With(SystemProxySnapshot(), {{"Tracked", std::nullopt}}), true, kBefore, false},
        RestoreCase{"trackedZeroCountsAsUntracked", {{"ProxyServer", Text("else:1")}},
                    With(SystemProxySnapshot(), {{"Tracked", Dword("0x0")}}), true, kBefore, false},
        RestoreCase{"tunModeRestoresOnlyProxyEnable",
                    {{"ProxyEnable", Dword("0x0")}, {"ProxyServer", Text("corp:8080")}, {"ProxyOverride", Text("*.corp")}},
                    With(SystemProxySnapshot(), {{"ProxyEnableValue", Text("0x1")},
                                                 {"ExpectedProxyEnable", Dword("0x0")},
                                                 {"ExpectedProxyServer", std::nullopt},
                                                 {"ExpectedProxyOverride", std::nullopt}}),
                    true,
                    {{"ProxyEnable", Dword("0x1")}, {"ProxyServer", Text("corp:8080")}, {"ProxyOverride", Text("*.corp")}},
                    false},
        RestoreCase{"aValueTheUserChangedStays", With(ClientSettings(), {{"ProxyEnable", Dword("0x0")}}),
                    SystemProxySnapshot(), true, {{"ProxyEnable", Dword("0x0")}, {"ProxyServer", Text("proxy.home:3128")}},
                    false},
        RestoreCase{"aForeignProxyIsLeftAloneAndTheSnapshotGoes",
                    With(ClientSettings(), {{"ProxyServer", Text("other.vpn:8888")}}), SystemProxySnapshot(), true,
                    With(ClientSettings(), {{"ProxyServer", Text("other.vpn:8888")}}), false},
        RestoreCase{"notActive", ClientSettings(), With(SystemProxySnapshot(), {{"Active", Dword("0x2")}}), false,
                    ClientSettings(), true},
        RestoreCase{"activeOfAnotherType", ClientSettings(), With(SystemProxySnapshot(), {{"Active", Text("1")}}),
                    false, ClientSettings(), true},
        RestoreCase{"noSnapshot", ClientSettings(), {}, false, ClientSettings(), false},
        RestoreCase{"letterAfterTheNumberFailsAndKeepsTheSnapshot", ClientSettings(),
                    With(SystemProxySnapshot(), {{"ProxyEnableValue", Text("0x1z")}}), false, ClientSettings(), true},
        RestoreCase{"negativeNumberFails", ClientSettings(),
                    With(SystemProxySnapshot(), {{"ProxyEnableValue", Text("-1")}}), false, ClientSettings(), true},
        RestoreCase{"outOfRangeNumberFails", ClientSettings(),
                    With(SystemProxySnapshot(), {{"ProxyEnableValue", Text("0x100000000")}}), false, ClientSettings(),
                    true},
        RestoreCase{"missingPresentFlagStopsAtThatValue", ClientSettings(),
                    With(SystemProxySnapshot(), {{"ProxyServerPresent", std::nullopt}}), false,
                    With(ClientSettings(), {{"ProxyEnable", Dword("0x0")}}), true},
        RestoreCase{"unknownTypeFails", ClientSettings(),
                    With(SystemProxySnapshot(), {{"ProxyServerType", Text("REG_BINARY")}}), false,
                    With(ClientSettings(), {{"ProxyEnable", Dword("0x0")}}), true},
        RestoreCase{"absentBeforeAndAbsentNowIsSuccess", With(ClientSettings(), {{"ProxyOverride", std::nullopt}}),
                    With(SystemProxySnapshot(), {{"Tracked", std::nullopt}}), true, kBefore, false},
        RestoreCase{"expandableTextStaysUnexpanded", ClientSettings(),
                    With(SystemProxySnapshot(), {{"ProxyServerType", Text("REG_EXPAND_SZ")},
                                                 {"ProxyServerValue", Text("%PROXY%:1")}}),
                    true, {{"ProxyEnable", Dword("0x0")}, {"ProxyServer", {"REG_EXPAND_SZ", "%PROXY%:1"}}}, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The base follows the prefix as in C: 0x1F is 31, 010 is octal 8, and 08 fails because 8 is no
// octal digit. Blanks and one plus sign may lead, but nothing may follow the digits, not even a
// blank. The largest value is 4294967295; one more gives no value instead of wrapping to 0, and a
// minus sign is refused.
TEST(DwordText, ParsesStrictly) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"0x1", 1u},         {"0X1F", 31u},       {"  17", 17u},          {"+5", 5u},
        {"010", 8u},         {"0", 0u},           {"0xffffffff", 0xFFFFFFFFu}, {"4294967295", 0xFFFFFFFFu},
        {"4294967296", {}},  {"0x100000000", {}}, {"-1", {}},             {"0x", {}},
        {"", {}},            {" ", {}},           {"08", {}},             {"1 ", {}},
        {"0x1z", {}},        {"+", {}},           {"+-1", {}},            {"1e3", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDwordText(c.text), c.value) << '"' << c.text << '"';
    }
}

// A file cut off in the middle of the snapshot must not be taken for an empty one and written
// anew, since that would destroy whatever could still be recovered by hand.
TEST(ProxySettingsFile, AMalformedFileCountsAsNoSnapshotAndIsLeftAsItIs) {
    char folder[] = "/tmp/tarvo-proxy-file-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const fs::path path = fs::path(folder) / "proxy-settings.json";
    const std::string truncated = "{\"HKCU\\\\Software\\\\Tarvo\\\\ProxyRecovery\": {\"Active\":";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the settings file is read.
    std::ofstream(path) << truncated;
    ProxySettingsFile file(path);
    FileProxyRecoveryStore store(file);
    EXPECT_FALSE(RestoreProxyFromRecovery(store, [] {}));
    // An unchanged length stands for an unchanged file; a rewrite as valid JSON would have had to
    // close the open objects.
    EXPECT_EQ(fs::file_size(path), truncated.size());
    fs::remove_all(folder);
}

// The file is shared: what the restore does not understand it writes back as it found it.
TEST(ProxySettingsFile, ARestoreKeepsWhatItCannotReadInTheFile) {
    char folder[] = "/tmp/tarvo-proxy-file-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const fs::path path = fs::path(folder) / "proxy-settings.json";
    // Holds three shapes that do not fit a type and data pair of texts: a list in place of a key's
    // values, a number as data, and a plain text in place of a value. The snapshot has no Tracked
    // entry, so the present settings are not compared before they are put back.
    const std::string foreign = R"({"HKCU\\Software\\Other": [1, 2],
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings": {
            "ProxyEnable": {"type": "REG_DWORD", "data": "0x1"},
            "ProxyServer": {"type": "REG_SZ", "data": "127.0.0.1:20809"},
            "MigrateProxy": {"type": "REG_DWORD", "data": 1},
            "Note": "kept as it is"},
        "HKCU\\Software\\Tarvo\\ProxyRecovery": {
            "Active": {"type": "REG_DWORD", "data": "0x1"},
            "ProxyEnablePresent": {"type": "REG_DWORD", "data": "0x1"},
            "ProxyEnableType": {"type": "REG_SZ", "data": "REG_DWORD"},
            "ProxyEnableValue": {"type": "REG_SZ", "data": "0x0"},
            "ProxyServerPresent": {"type": "REG_DWORD", "data": "0x0"},
            "ProxyOverridePresent": {"type": "REG_DWORD", "data": "0x0"}}})";
    std::ofstream(path) << foreign;
    ProxySettingsFile file(path);
    FileProxyRecoveryStore store(file);
    // Succeeds although parts of the file are unreadable, because none of them belongs to the
    // values the restore needs.
    EXPECT_TRUE(RestoreProxyFromRecovery(store, [] {}));

    std::ifstream in(path);
    // The raw text is searched because the foreign entries have no readable form to ask for
    // through Get.
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Matches only up to the bracket, so the check does not depend on how the writer lays out the
    // list's elements.
    EXPECT_THAT(after, ::testing::HasSubstr(R"("HKCU\\Software\\Other": [)"));
    EXPECT_THAT(after, ::testing::HasSubstr(R"("data": 1)"));
    EXPECT_THAT(after, ::testing::HasSubstr(R"("Note": "kept as it is")"));
    EXPECT_THAT(after, ::testing::Not(::testing::HasSubstr("ProxyRecovery")));
    ProxySettingsFile reread(path);
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.Get(kInternetSettingsKey, "ProxyEnable"), Dword("0x0"));
    // Deleted, because ProxyServerPresent is 0x0: there was no server before the connection.
    EXPECT_FALSE(reread.Get(kInternetSettingsKey, "ProxyServer"));
    fs::remove_all(folder);
}

TEST(ProxySettingsFile, LivesInTheApplicationSupportFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before setenv runs, as changing the environment may invalidate the pointer from
    // getenv.
    const std::string restore = saved == nullptr ? std::string() : saved;
    ::setenv("XDG_DATA_HOME", "/tmp/tarvo-xdg", 1);
    EXPECT_EQ(ProxySettingsFile::DefaultPath(), fs::path("/tmp/tarvo-xdg/Tarvo/proxy-settings.json"));
    // An unset variable and an empty one are different states, so the null pointer decides between
    // removing it and writing the old text back. Without this, later tests in the same process
    // would keep the changed folder.
    if (saved == nullptr) {
        ::unsetenv("XDG_DATA_HOME");
    } else {
        ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
    }
}

}  // namespace
}  // namespace tarvo::host
