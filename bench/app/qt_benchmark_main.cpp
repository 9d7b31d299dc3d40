// The main program of benchmarks that need Qt's event loop: a QCoreApplication around the runs, or
// for the benchmarks that draw screens (built with TARVO_BENCH_SCREENS) a QGuiApplication in the
// client's Material style.
#include <benchmark/benchmark.h>

#ifdef TARVO_BENCH_SCREENS
#include <QGuiApplication>
#include <QQuickStyle>
using BenchmarkApplication = QGuiApplication;
#else
#include <QCoreApplication>
using BenchmarkApplication = QCoreApplication;
#endif

int main(int argc, char **argv) {
    BenchmarkApplication app(argc, argv);
#ifdef TARVO_BENCH_SCREENS
    QQuickStyle::setStyle(QStringLiteral("Material"));
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
