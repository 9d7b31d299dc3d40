// The preparation of a 300 MiB release package made by zip (deflate): read, hashed and unpacked
// into a staging folder. "unpack_overhead_ratio" is its time over that of `unzip -q` of the same
// archive into an empty folder in the same run (goal at most 1.5); "unpack_max_stall_ms" the
// longest a 10 ms timer on the event loop waited beyond its interval meanwhile (goal at most
// 100 ms); "unpack_peak_rss_growth_mib" how far the resident size peaked above where it stood
// (goal at most the package's size + 64 MiB), with the package's size as "package_mib".
// BM_RefuseWrappedCount: a package of 16·65,536 + 100 empty entries whose end record counts 100, as
// a writer without zip64 stores the count; refused as too many entries. "refuse_over_read_ratio"
// is the time of the refusal over that of reading the package's bytes once (its floor), and
// "refuse_peak_rss_growth_mib" how far the resident size peaked above where it stood (beside
// "package_mib"): neither grows with the entries the directory holds beyond the limit.
// BM_RefuseRepeatedEndRecords: 19,999 empty entries (just under the limit) and a tail full of
// copies of their end record, 2,978 of them, each over the same directory; refused as too many
// entries, with the same two counters: libzip would read the directory once per record.
// BM_RefuseRecordPastTheClaimedEnd: the wrapped-count archive's records with an end record that
// claims one of them in a byte less than it takes; libzip would read on through all of them.
#include "platforms/files/held_folder.hpp"
#include "platforms/update/windows_update_installer.hpp"
#include "wrapped_count_archive.hpp"

#include "base/time/system_clock.hpp"

#include <tarvo/update/handover_contract.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

using namespace tarvo;
using namespace tarvo::platforms;

constexpr qint64 kMiB = 1024 * 1024;

QString text(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

// Text of random hexadecimal digits: deflate halves it, as it does much of a real release.
QByteArray hexText(std::mt19937_64 &random, qint64 bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    QByteArray content(bytes, Qt::Uninitialized);
    for (qint64 at = 0; at < bytes; at += 16) {
        std::uint64_t value = random();
        for (qint64 digit = at; digit < std::min(at + 16, bytes); ++digit, value >>= 4) {
            content[digit] = digits[value & 15];
        }
    }
    return content;
}

void write(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    (void)file.open(QIODevice::WriteOnly);
    file.write(content);
}

// The release tree with large files, zipped; about 300 MiB.
class LargePackage {
public:
    LargePackage() {
        const QString tree = folder.filePath(QStringLiteral("tree"));
        std::mt19937_64 random(42);
        for (const std::string_view required : update::kRequiredStagingFiles) {
            write(QDir(tree).filePath(text(required)), hexText(random, 4096));
        }
        write(QDir(tree).filePath(text(update::kAssetFolderPath) + QStringLiteral("/login.png")), hexText(random, 4096));
        for (int index = 0; index < 10; ++index) {
            write(QDir(tree).filePath(QStringLiteral("data/large-%1.bin").arg(index)), hexText(random, 53 * kMiB));
        }
        path = folder.filePath(QStringLiteral("Tarvo-1.5.4.zip"));
        QProcess zip;
        zip.setWorkingDirectory(tree);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), path, QStringLiteral(".")});
        (void)zip.waitForFinished(-1);
        QDir(tree).removeRecursively();
        QFile file(path);
        (void)file.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        sha256 = QString::fromLatin1(hash.result().toHex());
    }

    QTemporaryDir folder;
    QString path;
    QString sha256;
};

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
qint64 statusKilobytes(const QByteArray &key) {
    QFile status(QStringLiteral("/proc/self/status"));
    (void)status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':')) {
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

void resetPeakResidentSize() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

void BM_PreparePackage(benchmark::State &state) {
    const LargePackage package;
    update::ClientUpdateCheckResult result;
    result.updateAvailable = true;
    result.releaseId = QStringLiteral("bench");
    result.platform = QStringLiteral("windows");
    result.artifact = update::ClientUpdateArtifact{QStringLiteral("Tarvo-1.5.4.zip"), QFileInfo(package.path).size(),
                                                   package.sha256, QUrl(QStringLiteral("https://example.test/p.zip"))};
    QTemporaryDir portable;
    const QString installation = portable.filePath(QStringLiteral("Tarvo"));
    QDir().mkpath(installation);
    UpdateInstallerOperations operations = UpdateInstallerOperations::defaults();
    operations.installDir = [installation] { return installation; };
    WindowsUpdateInstaller installer(operations, std::make_shared<SystemClock>());

    double prepareSeconds = 0;
    double unzipSeconds = 0;
    qint64 longestStall = 0;
    qint64 peakGrowthKilobytes = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longestStall = std::max(longestStall, sinceTick.restart() - 10); });
        resetPeakResidentSize();
        const qint64 residentBefore = statusKilobytes("VmRSS");
        QElapsedTimer timer;
        timer.start();
        sinceTick.start();
        ticker.start();
        QCoro::waitFor(installer.prepare(package.path, result));
        ticker.stop();
        prepareSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        peakGrowthKilobytes = std::max(peakGrowthKilobytes, statusKilobytes("VmHWM") - residentBefore);

        state.PauseTiming();
        installer.discardPreparation();
        QTemporaryDir unpacked;
        QProcess unzip;
        timer.restart();
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), package.path, QStringLiteral("-d"), unpacked.path()});
        (void)unzip.waitForFinished(-1);
        unzipSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
    }
    state.counters["unpack_overhead_ratio"] = prepareSeconds / unzipSeconds;
    state.counters["unpack_max_stall_ms"] = static_cast<double>(longestStall);
    state.counters["unpack_peak_rss_growth_mib"] = static_cast<double>(peakGrowthKilobytes) / 1024.0;
    state.counters["package_mib"] = static_cast<double>(QFileInfo(package.path).size()) / kMiB;
}
BENCHMARK(BM_PreparePackage)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Opens `package` for unpacking, which refuses it, and reports the time over that of reading its
// bytes once and the peak growth of the resident size.
void measureRefusal(benchmark::State &state, const QByteArray &package) {
    QTemporaryDir staging;
    const auto held = files::HeldFolder::open(staging.path().toStdString(), staging.path().toStdString(),
                                              files::HeldFolder::Missing::fail);
    double refuseSeconds = 0;
    double readSeconds = 0;
    qint64 peakGrowthKilobytes = 0;
    bool refused = true;
    for (auto _ : state) {
        resetPeakResidentSize();
        const qint64 residentBefore = statusKilobytes("VmRSS");
        QElapsedTimer timer;
        timer.start();
        try {
            // The archive is opened, and refused, as the unpacking starts.
            const ReleasePackageUnpacker unpacker(package, held, {});
            refused = false;
        } catch (const std::exception &) {
        }
        refuseSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        peakGrowthKilobytes = std::max(peakGrowthKilobytes, statusKilobytes("VmHWM") - residentBefore);

        state.PauseTiming();
        timer.restart();
        benchmark::DoNotOptimize(qChecksum(package));
        readSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
    }
    if (!refused) {
        state.SkipWithError("the package was unpacked");
    }
    state.counters["refuse_over_read_ratio"] = refuseSeconds / readSeconds;
    state.counters["refuse_peak_rss_growth_mib"] = static_cast<double>(peakGrowthKilobytes) / 1024.0;
    state.counters["package_mib"] = static_cast<double>(package.size()) / kMiB;
}

void BM_RefuseWrappedCount(benchmark::State &state) {
    measureRefusal(state, tarvo::platforms::test::wrappedCountArchive(16 * 65536 + 100));
}
BENCHMARK(BM_RefuseWrappedCount)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RefuseRepeatedEndRecords(benchmark::State &state) {
    using namespace tarvo::platforms::test;
    // As many copies as libzip's search at the file's end holds.
    constexpr int kCopies = (65558 - kEndRecordBytes) / kEndRecordBytes;
    measureRefusal(state, withEndRecordCopies(wrappedCountArchive(19999), kCopies));
}
BENCHMARK(BM_RefuseRepeatedEndRecords)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RefuseRecordPastTheClaimedEnd(benchmark::State &state) {
    using namespace tarvo::platforms::test;
    measureRefusal(state, withLastClaimedRecordPastTheEnd(wrappedCountArchive(16 * 65536 + 100), 1));
}
BENCHMARK(BM_RefuseRecordPastTheClaimedEnd)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
