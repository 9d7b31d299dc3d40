// The device list's pieces: which system a platform text names, the name and last-active time a
// row shows, the order of the list, and the rows of its model as lists replace each other.
#include "features/devices/device_list.hpp"
#include "features/devices/device_list_model.hpp"
#include "features/devices/device_system.hpp"

#include "qt_app_fixture.hpp"
#include "base/time/iso8601.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace tarvo::app {
namespace {

using control::ControlDevice;
using Member = DeviceSystem::Member;

// Compares the device list's functions with tables of expected results, then drives one list model
// through a series of replacements and removals. Texts come from a lookup that returns the key in
// angle brackets, so "<not_set>" in a result proves which key was asked for without relying on a
// translation. The `device` helper builds the input for the functions and the model alike. The
// model test is cumulative: its signal spies keep counting from one `setDevices` call to the next
// unless they are cleared, so its steps depend on their order.
const DeviceTextLookup kKeys = [](const QString &key) { return QStringLiteral("<%1>").arg(key); };

// Fields that a test leaves out become empty strings, and the revoked and removed flags keep their
// defaults. Without a `lastSeenAt` the device's time stays unset, which is how the tests describe
// a device that was never seen.
ControlDevice device(const char *id, const char *name = "", const char *platform = "", const char *model = "",
                     std::optional<const char *> lastSeenAt = std::nullopt) {
    ControlDevice d;
    d.id = QString::fromLatin1(id);
    d.name = QString::fromUtf8(name);
    d.platform = QString::fromUtf8(platform);
    d.model = QString::fromUtf8(model);
    if (lastSeenAt) {
        d.lastSeenAt = parseIso8601(*lastSeenAt);
    }
    return d;
}

TEST(DeviceSystemTest, NamesTheSystemOfAPlatformTextAfterTrimmingAndLowerCasing) {
    // Only blanks at the ends and letter case are forgiven. "HarmonyOS Next" and "harmonyos-NEXT"
    // are both accepted spellings, but an underscore or a blank inside the word makes the text
    // unknown, as "harmonyos_next" and "win dows" show.
    const std::pair<const char *, Member> cases[] = {
        {"windows", Member::windows},           {"  Windows\t", Member::windows},
        {"ANDROID", Member::android},           {"ios", Member::ios},
        {"iPadOS", Member::ipados},             {"macOS ", Member::macos},
        {"harmonyos", Member::harmonyos},       {"HarmonyOS Next", Member::harmonyos},
        {" harmonyos-NEXT ", Member::harmonyos}, {"harmonyos_next", Member::unknown},
        {"harmony os", Member::unknown},        {"linux", Member::linux},
        {"Tizen", Member::unknown},             {"", Member::unknown},
        {"unknown", Member::unknown},           {"win dows", Member::unknown},
    };
    for (const auto &[platform, member] : cases) {
        EXPECT_EQ(DeviceSystem::fromPlatform(QString::fromLatin1(platform)).member(), member) << platform;
    }
}

TEST(DeviceSystemTest, EachSystemHasItsLabelAndATileOfItsOwnColour) {
    const std::pair<Member, const char *> labels[] = {
        {Member::windows, "Windows"}, {Member::android, "Android"},     {Member::ios, "iOS"},
        {Member::ipados, "iPadOS"},   {Member::macos, "macOS"},         {Member::harmonyos, "HarmonyOS"},
        {Member::linux, "Linux"},     {Member::unknown, ""},
    };
    std::vector<QRgb> colours;
    for (const auto &[member, label] : labels) {
        EXPECT_EQ(DeviceSystem(member).label(), QString::fromLatin1(label));
        colours.push_back(DeviceSystem(member).tile().background.rgb());
    }
    // Sorting puts equal colours next to each other, so `adjacent_find` reaching the end proves
    // that no two systems, the unknown one included, share a tile background.
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::adjacent_find(colours.begin(), colours.end()), colours.end());
    EXPECT_EQ(DeviceSystem(Member::harmonyos).tile().picture, QStringLiteral("harmonyos.png"));
    EXPECT_EQ(DeviceSystem(Member::macos).tile().picture, QStringLiteral("apple.png"));
    EXPECT_EQ(DeviceSystem(Member::unknown).tile().picture, QStringLiteral("chip.png"));
}

TEST(DeviceListTest, ShowsTheNameElseTheModelElseTheSystemElseUnknown) {
    struct Case {
        ControlDevice device;
        QString shown;
    };
    // The first five cases step through the fallbacks. A name or model made only of blanks counts
    // as missing, so " " gives way to "T14" and a tab gives way to "Windows". "beos" names no
    // known system, whose label is empty, so the lookup's text for `device_unknown` is shown.
    const Case cases[] = {
        {device("a", "Laptop", "windows", "T14"), QStringLiteral("Laptop")},
        {device("b", " ", "windows", "T14"), QStringLiteral("T14")},
        {device("c", "", "windows", "\t"), QStringLiteral("Windows")},
        {device("d", "", " HarmonyOS Next ", ""), QStringLiteral("HarmonyOS")},
        {device("e", "  ", "beos", " "), QStringLiteral("<device_unknown>")},
        // Shown as stored: no trimming, and markup is only text.
        {device("f", " <b>Den</b> PC ", "linux"), QStringLiteral(" <b>Den</b> PC ")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(deviceDisplayName(c.device, kKeys), c.shown) << c.device.id.toStdString();
    }
}

TEST(DeviceListTest, ShowsTheLastActiveTimeInLocalTimeWithTwoDigitFields) {
    // A fixed offset of three hours keeps the result independent of the machine's own zone. 11:05
    // UTC becomes 14:05, and 21:00:59 on 31 December becomes 00:00 on 1 January of the next year,
    // with the seconds dropped.
    const QTimeZone moscow(3 * 3600);
    const std::pair<std::optional<const char *>, const char *> cases[] = {
        {"2026-03-07T11:05:00Z", "2026-03-07 14:05"},
        {"2026-12-31T21:00:59Z", "2027-01-01 00:00"},
        {std::nullopt, "<not_set>"},
    };
    for (const auto &[at, shown] : cases) {
        EXPECT_EQ(deviceLastSeen(device("x", "", "", "", at), moscow, kKeys), QString::fromLatin1(shown));
    }
}

TEST(DeviceListTest, DropsRevokedAndRemovedDevices) {
    auto revoked = device("revoked");
    revoked.revoked = true;
    auto removed = device("removed");
    removed.removed = true;
    // The devices that stay must also keep their order, since the filter runs on lists whose order
    // a caller may care about.
    const auto kept = activeDevices({device("a"), revoked, removed, device("b")});
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].id, QStringLiteral("a"));
    EXPECT_EQ(kept[1].id, QStringLiteral("b"));
}

TEST(DeviceListTest, SortsThisComputerFirstThenByLastActiveWhateverTheInputOrder) {
    // Two devices share a time; one was never seen; this computer was seen longest ago.
    const std::vector<ControlDevice> devices{
        device("this", "", "", "", "2025-01-01T00:00:00Z"), device("new", "", "", "", "2026-05-01T10:00:00Z"),
        device("tie-1", "", "", "", "2026-04-01T10:00:00Z"), device("tie-2", "", "", "", "2026-04-01T10:00:00Z"),
        device("never"),
        // Before 1970 in UTC, but after 1970-01-01 00:00 in UTC+3: still ahead of the unseen.
        device("early", "", "", "", "1969-12-31T22:00:00Z")};
    const QTimeZone zone(3 * 3600);
    std::vector<int> order(devices.size());
    // `next_permutation` stops after the last order in ascending sequence, so it visits every
    // order only when it starts from the sorted one, 0 to 5.
    std::iota(order.begin(), order.end(), 0);
    int permutations = 0;
    do {
        std::vector<ControlDevice> input;
        for (const int index : order) {
            input.push_back(devices[static_cast<std::size_t>(index)]);
        }
        sortDevices(input, QStringLiteral("this"), zone);
        std::vector<QString> ids;
        for (const auto &d : input) {
            ids.push_back(d.id);
        }
        // Devices with the same time may come out in either order, so the check accepts both and
        // fixes only the other four places.
        const bool tieEitherWay = (ids[2] == "tie-1" && ids[3] == "tie-2") || (ids[2] == "tie-2" && ids[3] == "tie-1");
        ASSERT_TRUE(ids[0] == "this" && ids[1] == "new" && tieEitherWay && ids[4] == "early" && ids[5] == "never")
            << ids[0].toStdString() << " " << ids[1].toStdString() << " " << ids[2].toStdString() << " "
            << ids[3].toStdString() << " " << ids[4].toStdString() << " " << ids[5].toStdString();
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    // Six devices have 6! = 720 orders; a smaller count would mean the loop ended early.
    EXPECT_EQ(permutations, 720);

    auto withoutCurrent = devices;
    // With no current device "this" loses its first place and is ranked by its 2025 time, which
    // leaves the most recently active device in front.
    sortDevices(withoutCurrent, std::nullopt, zone);
    EXPECT_EQ(withoutCurrent.front().id, QStringLiteral("new"));
}

class DeviceListModelTest : public testing::QtAppTest {
protected:
    [[nodiscard]] std::vector<QString> rows() const {
        std::vector<QString> ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            ids.push_back(model.data(model.index(row), DeviceListModel::deviceIdRole).toString());
        }
        return ids;
    }

    DeviceListModel model{{kKeys, QTimeZone::utc(), QDir(QStringLiteral("/assets/device_platforms"))}};
    // The tester watches the model's signals and data for contradictions and ends the run at the
    // first one. It takes the model's address, so it must be declared after the model.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(DeviceListModelTest, ReplacesTheListRowByRowKeepingTheRowsThatStay) {
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setDevices({device("a", "A"), device("b", "B"), device("c", "C")}, QStringLiteral("a"));
    EXPECT_EQ(rows(), (std::vector<QString>{"a", "b", "c"}));
    // Each new row is announced by its own insertion, so three devices give three signals.
    EXPECT_EQ(inserted.count(), 3);

    changed.clear();
    model.setDevices({device("a", "A"), device("b", "B"), device("c", "C")}, QStringLiteral("a"));
    EXPECT_EQ(changed.count(), 0); // the same list changes nothing

    // From a, b, c to c, d, a: b is removed, d is inserted, and one move is enough to put c ahead
    // of a. The insertion count of 4 is the 3 rows of the first fill plus d.
    model.setDevices({device("c", "C"), device("d", "D"), device("a", "A2")}, QStringLiteral("a"));
    EXPECT_EQ(rows(), (std::vector<QString>{"c", "d", "a"}));
    EXPECT_EQ(model.data(model.index(2), DeviceListModel::nameRole).toString(), QStringLiteral("A2"));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(inserted.count(), 4);
    EXPECT_EQ(removed.count(), 1);

    changed.clear();
    model.setDevices({device("c", "C"), device("d", "D"), device("a", "A2")}, QStringLiteral("d"));
    EXPECT_TRUE(model.data(model.index(1), DeviceListModel::currentRole).toBool());
    EXPECT_FALSE(model.data(model.index(2), DeviceListModel::currentRole).toBool());
    // Only d and a change their current flag, yet a new current device is announced for each of
    // the three rows.
    EXPECT_EQ(changed.count(), 3);

    model.remove(QStringLiteral("d"));
    model.remove(QStringLiteral("absent"));
    EXPECT_EQ(rows(), (std::vector<QString>{"c", "a"}));
    model.setDevices({}, std::nullopt);
    EXPECT_EQ(model.rowCount(), 0);
    // Even emptying the list must not reset the model.
    EXPECT_EQ(resets.count(), 0);
}

} // namespace
} // namespace tarvo::app
