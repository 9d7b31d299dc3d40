// The main program of benchmarks that need Qt's event loop: a QCoreApplication around the runs, or
// for the benchmarks that draw screens (built with TARVO_BENCH_SCREENS) a QGuiApplication in the
// client's Material style. Without a display the screens are drawn offscreen by the software
// renderer, which the frame goals are not for: the run says so and records the renderer in its
// context ("renderer": "gl" or "software").
#include <benchmark/benchmark.h>

#ifdef TARVO_BENCH_SCREENS
#include <QGuiApplication>
#include <QQuickStyle>

#include <cstdio>
using BenchmarkApplication = QGuiApplication;
#else
#include <QCoreApplication>
using BenchmarkApplication = QCoreApplication;
#endif

int main(int argc, char **argv) {
#ifdef TARVO_BENCH_SCREENS
    const bool display = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!display) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        std::fprintf(stderr, "no display: drawn by the software renderer; the frame goals are for GL (run under xvfb-run -a)\n");
    }
    benchmark::AddCustomContext("renderer", display ? "gl" : "software");
#endif
    BenchmarkApplication app(argc, argv);
#ifdef TARVO_BENCH_SCREENS
    QQuickStyle::setStyle(QStringLiteral("Material"));
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
