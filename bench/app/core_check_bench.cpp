// The check of the user's copy of the core before a start. "hash_mb_per_s" is the SHA-256 rate of
// a 40 MB core read through the held handle (goal at least 800 MB/s in a release build; the
// plain read of the same file in the same run, "read_mb_per_s", is its floor). "start_max_stall_ms"
// is the longest the UI loop went without running while a 40 MB core was checked and started
// (goal at most 20 ms), measured by a 1 ms timer on that loop.
#include "platforms/core/file_digest.hpp"
#include "platforms/files/qt_held_folder.hpp"
#include "platforms/process/qt_process_runner.hpp"
#include "base/time/clock.hpp"
#include "base/time/system_clock.hpp"
#include "platforms/windows/windows_core_manager.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tarvo::platforms;

constexpr qint64 coreBytes = 40 * 1000 * 1000;

// An installation folder whose core is a real program (/bin/true) padded to 40 MB, which still
// runs, beside the four rule sets.
class FortyMegabyteInstallation {
public:
    FortyMegabyteInstallation() {
        QDir().mkpath(folder.filePath(QStringLiteral("core")));
        QDir().mkpath(folder.filePath(QStringLiteral("rules")));
        QFile program(QStringLiteral("/bin/true"));
        QFile core(folder.filePath(QStringLiteral("core/sing-box")));
        (void)program.open(QIODevice::ReadOnly);
        (void)core.open(QIODevice::WriteOnly);
        core.write(program.readAll());
        core.resize(coreBytes);
        for (const QString &name : CoreFileSet::standIn().ruleSets) {
            QFile rules(folder.filePath(QStringLiteral("rules/") + name));
            (void)rules.open(QIODevice::WriteOnly);
            rules.write("rule set");
        }
    }
    QTemporaryDir folder;
};

double megabytesPerSecond(std::int64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

void BM_HashCoreThroughHeldHandle(benchmark::State &state) {
    const FortyMegabyteInstallation installation;
    const auto base = files::toPath(installation.folder.path());
    const auto held = files::HeldFolder::open(base, base / "core", files::HeldFolder::Missing::fail);
    double hashSeconds = 0;
    double readSeconds = 0;
    std::vector<char> buffer(std::size_t{1} << 20);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        files::FileHandle file = held.openForReading("sing-box");
        benchmark::DoNotOptimize(sha256Of(file));
        hashSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;

        state.PauseTiming();
        timer.restart();
        files::FileHandle plain = held.openForReading("sing-box");
        while (plain.read(buffer.data(), buffer.size()) > 0) {
        }
        readSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
    }
    const auto bytes = static_cast<std::int64_t>(state.iterations()) * coreBytes;
    state.SetBytesProcessed(bytes);
    state.counters["hash_mb_per_s"] = megabytesPerSecond(bytes, hashSeconds);
    state.counters["read_mb_per_s"] = megabytesPerSecond(bytes, readSeconds);
}
BENCHMARK(BM_HashCoreThroughHeldHandle)->UseRealTime()->Unit(benchmark::kMillisecond);

// One start as a connection makes it: the check (hash of both sides on the worker) and the start
// of the checked program, until it ended.
QCoro::Task<void> checkAndStart(WindowsCoreManager &manager, QtProcessRunner &runner) {
    auto checking = manager.checkedCore();
    const CheckedCore checked = co_await checking;
    auto starting = runner.start(checked.runCommand(QStringLiteral("unused.json")), {});
    const auto child = co_await starting;
    co_await child->exited();
}

// The longest gap between the ticks of a 1 ms timer on the UI loop while `work` runs to its end.
template <typename Work>
qint64 longestStallDuring(Work &&work) {
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();
    QCoro::waitFor(work());
    return std::max(longest, sinceTick.elapsed());
}

// Each run: a start, and as its floor an idle loop of the same length (what this machine's
// scheduling alone costs the loop), reported as "idle_max_stall_ms".
void BM_CheckAndStartStall(benchmark::State &state) {
    const FortyMegabyteInstallation installation;
    QTemporaryDir user;
    const SingBoxCoreManager core(installation.folder.path(), user.filePath(QStringLiteral("NIVRA")), CoreFileSet::standIn());
    (void)core.install();
    WindowsCoreManager manager(core);
    tarvo::SystemClock clock;
    QtProcessRunner runner(clock);
    qint64 startStall = 0;
    qint64 idleStall = 0;
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        startStall = std::max(startStall, longestStallDuring([&] { return checkAndStart(manager, runner); }));
        const auto length = std::chrono::milliseconds(took.elapsed());
        state.PauseTiming();
        idleStall = std::max(idleStall, longestStallDuring([&] { return tarvo::sleep(clock, length); }));
        state.ResumeTiming();
    }
    state.counters["start_max_stall_ms"] = static_cast<double>(startStall);
    state.counters["idle_max_stall_ms"] = static_cast<double>(idleStall);
}
BENCHMARK(BM_CheckAndStartStall)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
