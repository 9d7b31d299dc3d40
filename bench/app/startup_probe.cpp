// One start of a window for the start-up benchmark, run as a fresh process each time:
//   tarvo_startup_probe bare            a bare Qt Quick window in the client's style
//   tarvo_startup_probe client STAGE    the installed client's engine and application library
//                                       from the installation folder STAGE, with its real root view
//                                       and the plug-ins the host installs (the secure store reads
//                                       an empty store: a first start)
// Prints "frame" as soon as the first frame is drawn, then, after a short idle, "rss_kb=N" (the
// resident memory in KiB) and exits.

#include "tarvo/engine/qt_view.hpp"
#include "tarvo/plugins/host_plugins.hpp"
#include "tarvo_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int kWidth = 470;
constexpr int kHeight = 780;
constexpr int kIdleMs = 500;

long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

void firstFrame() {
    static bool seen = false;
    if (std::exchange(seen, true)) {
        return;
    }
    std::printf("frame\n");
    std::fflush(stdout);
    QTimer::singleShot(kIdleMs, [] {
        std::printf("rss_kb=%ld\n", residentKilobytes());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

int runBare(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/tarvo/bench/BareWindow.qml")));
    view.resize(kWidth, kHeight);
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, firstFrame, Qt::QueuedConnection);
    view.show();
    return QGuiApplication::exec();
}

int runClient(const char *stage) {
    const QDir data(QDir(QString::fromLocal8Bit(stage)).filePath(QStringLiteral("data")));
    const QByteArray assets = data.filePath(QStringLiteral("assets")).toLocal8Bit();
    const QByteArray icu = data.filePath(QStringLiteral("icudtl.dat")).toLocal8Bit();
    const QByteArray app = data.filePath(QStringLiteral("app.so")).toLocal8Bit();
    TarvoEngineProperties properties{};
    properties.struct_size = sizeof(properties);
    properties.assets_path = assets.constData();
    properties.icu_data_path = icu.constData();
    properties.app_library_path = app.constData();
    TarvoEngineRef engine = TarvoEngineCreate(&properties);
    if (engine == nullptr) {
        return 1;
    }
    TarvoViewControllerRef controller = TarvoViewControllerCreate(kWidth, kHeight, engine);
    if (controller == nullptr) {
        return 1;
    }
    engine = TarvoViewControllerGetEngine(controller);
    tarvo::plugins::registerHostPlugins(engine);
    TarvoEngineSetNextFrameCallback(engine, [](void *) { firstFrame(); }, nullptr);
    tarvo::engine::quickWindow(TarvoViewControllerGetView(controller))->show();
    const int status = QCoreApplication::exec();
    TarvoViewControllerDestroy(controller);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "bare") == 0) {
        return runBare(argc, argv);
    }
    if (argc == 3 && std::strcmp(argv[1], "client") == 0) {
        return runClient(argv[2]);
    }
    std::fprintf(stderr, "usage: tarvo_startup_probe bare | client STAGE\n");
    return 2;
}
