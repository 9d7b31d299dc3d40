// Cold start to the first frame and idle resident memory: the installed client with its real root
// view against a bare Qt Quick window in the same style, each started as a fresh process in the
// same run. Goals: the client's start at most 1.3 times the bare window's ("start_ratio"), its idle
// memory at most 1.5 times ("rss_ratio"). Without a display both draw offscreen with the software
// renderer; run under xvfb-run for the real GL path.

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

struct Start {
    double seconds = 0;
    double residentKilobytes = 0;
};

// Starts the probe and waits for its first frame and its memory report.
Start startOnce(const QStringList &arguments) {
    QTemporaryDir home; // a private data and runtime folder for each start: nothing is reused
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    QDir().mkpath(home.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    if (!environment.contains(QStringLiteral("DISPLAY"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    probe.start(QStringLiteral(TARVO_STARTUP_PROBE), arguments);
    Start start;
    while (probe.waitForReadyRead(30000) || probe.canReadLine()) {
        while (probe.canReadLine()) {
            const QByteArray line = probe.readLine().trimmed();
            if (line == "frame") {
                start.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            } else if (line.startsWith("rss_kb=")) {
                start.residentKilobytes = line.mid(7).toDouble();
            }
        }
        if (start.residentKilobytes > 0) {
            break;
        }
    }
    probe.waitForFinished(30000);
    if (start.seconds <= 0 || start.residentKilobytes <= 0) {
        throw std::runtime_error("the probe drew no frame or reported no memory");
    }
    return start;
}

// The renderer of both windows in the run's context, told apart as the probes' start tells it.
const bool kRendererNoted = [] {
    benchmark::AddCustomContext("renderer", qEnvironmentVariableIsSet("DISPLAY") ? "gl" : "software");
    return true;
}();

void BM_ClientStartAgainstBareWindow(benchmark::State &state) {
    Start bare;
    Start client;
    int runs = 0;
    for (auto _ : state) {
        const Start floor = startOnce({QStringLiteral("bare")});
        const Start measured = startOnce({QStringLiteral("client"), QStringLiteral(TARVO_STAGE_DIR)});
        state.SetIterationTime(measured.seconds);
        bare.seconds += floor.seconds;
        bare.residentKilobytes += floor.residentKilobytes;
        client.seconds += measured.seconds;
        client.residentKilobytes += measured.residentKilobytes;
        ++runs;
    }
    state.counters["bare_ms"] = bare.seconds * 1000 / runs;
    state.counters["client_ms"] = client.seconds * 1000 / runs;
    state.counters["start_ratio"] = client.seconds / bare.seconds;
    state.counters["start_goal"] = 1.3;
    state.counters["bare_rss_mb"] = bare.residentKilobytes / 1024 / runs;
    state.counters["client_rss_mb"] = client.residentKilobytes / 1024 / runs;
    state.counters["rss_ratio"] = client.residentKilobytes / bare.residentKilobytes;
    state.counters["rss_goal"] = 1.5;
}
BENCHMARK(BM_ClientStartAgainstBareWindow)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace
