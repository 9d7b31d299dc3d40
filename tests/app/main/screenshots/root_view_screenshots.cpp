// Draws the real root view in a real window, once per language and notice tone at 470 x 780 and at
// 360 x 580, and saves each frame as "root-view-<language code>-<tone>[-360x580].png" in the folder
// it is given, for people to look at.
//   tarvo_root_view_screenshots OUTPUT_FOLDER
// Run under a display (Xvfb); exits 1 when the view does not load, a frame cannot be saved or fails
// the lane's text checks (each fault printed).

#include "main/nivra_app.hpp"
#include "main/screens/screens_module.hpp"
#include "features/devices/devices_module.hpp"
#include "main/shell/app_shell.hpp"
#include "main/shell/shell_context.hpp"
#include "shell/shell_fakes.hpp"
#include "screenshot_files.hpp"

#include "base/async/spawn.hpp"

#include "base/testing/fake_clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_text.hpp"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QTimer>

#include <cstdio>

namespace {

using tarvo::app::NivraApp;
using tarvo::app::AppShell;
using tarvo::ui::AppLanguage;
using tarvo::ui::AppNoticeAction;
using tarvo::ui::AppNoticeHost;
using tarvo::ui::AppNoticeTone;
using tarvo::ui::AppText;

// Lets the window draw the frames of the notice's fade (real time: this waits for the screen).
void settle() {
    QEventLoop loop;
    QTimer::singleShot(700, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material")); // as the engine's controls configuration sets it
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvo_root_view_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(output.path())) {
        return 1;
    }

    tarvo::testing::FakeClock clock; // notices stay until the next one replaces them
    tarvo::testing::ShellFakes fakes;
    QQmlEngine qml;
    tarvo::app::registerScreensModule(qml);
    tarvo::app::registerDevicesModule(qml);
    auto *app = new NivraApp({QStringLiteral("1.5.3"), 67, nullptr, std::nullopt},
                             {.clock = &clock,
                              .controlBaseUrl = QStringLiteral("https://control.tarvo.example/"),
                              .createControlClient =
                                  [&clock](const QString &url) {
                                      return tarvo::control::ControlApiClient::create(
                                          QUrl(url), {std::make_shared<tarvo::testing::OfflineHttpClients>(),
                                                    std::shared_ptr<tarvo::Clock>(std::shared_ptr<tarvo::Clock>(), &clock)});
                                  },
                              .shellServices =
                                  [&fakes](AppNoticeHost &notices, QObject *) {
                                      auto services = fakes.services();
                                      services.notices = &notices;
                                      return services;
                                  },
                              .assetFolder = {},
                              .urlLauncher = nullptr,
                              .afterNextFrame = {}},
                             &qml);
    QQuickView view(&qml, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app)}});
    view.setSource(QUrl(QStringLiteral("qrc:/tarvo/app/Main.qml")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "the root view does not load: %s\n", qPrintable(view.errors().value(0).toString()));
        return 1;
    }
    view.resize(470, 780);
    view.show();

    settle(); // the gate has read the empty store
    auto &shell = *qobject_cast<AppShell *>(app->gate()->property("shell").value<QObject *>());
    struct Shot {
        AppNoticeTone tone;
        const char *key;
        const char *action;
    };
    const Shot shots[] = {
        {AppNoticeTone::info, "traffic_mode_saved", nullptr},
        {AppNoticeTone::success, "device_removed", nullptr},
        {AppNoticeTone::danger, "proxy_recovery_failed", "retry"},
    };
    int status = 0;
    // The window's default size, then the narrowest size checked ("-360x580").
    for (const QSize size : {QSize(470, 780), QSize(360, 580)}) {
        view.resize(size);
        const QString suffix = size == QSize(470, 780) ? QString() : QStringLiteral("-360x580");
        for (const AppLanguage language : {AppLanguage::russian, AppLanguage::chinese, AppLanguage::english}) {
            // The preferences live in memory, so the language is stored and shown at once.
            tarvo::async::spawn(shell.context().lifecycle.setLanguage(language));
            for (const Shot &shot : shots) {
                std::optional<AppNoticeAction> action;
                if (shot.action != nullptr) {
                    action = AppNoticeAction{AppText::value(language, QString::fromLatin1(shot.action)), [] {}};
                }
                app->notices()->showAppNotice(AppText::value(language, QString::fromLatin1(shot.key)), std::move(action),
                                              shot.tone);
                clock.advance(AppNoticeHost::kHideAnimation); // the notice shown before has gone
                settle();
                const QString file = output.filePath(QStringLiteral("root-view-%1-%2%3.png")
                                                         .arg(app->languageScope()->code(), app->notices()->tone(), suffix));
                const QImage frame = view.grabWindow();
                if (!frame.save(file)) {
                    std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
                    status = 1;
                    continue;
                }
                QQuickItem *layers = qvariant_cast<QQuickItem *>(view.rootObject()->property("contentItem"));
                for (const QString &fault : tarvo::testing::checkScreenshotTexts(layers, frame).faults) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(fault));
                    status = 1;
                }
                std::printf("screenshot: %s\n", qPrintable(file));
            }
        }
    }
    return status;
}
