#include "host_window.hpp"

#include "proxy_restore.hpp"

#include "tarvo/host/network_services.hpp"
#include "tarvo/host/tray_menu_model.hpp"

#include "tarvo/engine/capi_messenger.hpp"
#include "tarvo/engine/engine_properties.hpp"
#include "tarvo/engine/qt_view.hpp"
#include "tarvo/plugins/host_plugins.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QQuickWindow>

namespace tarvo::host {
namespace {

// Logical pixels; the view is asked for physical ones at the screen's scale.
constexpr int kWindowX = 10;
constexpr int kWindowY = 10;
constexpr int kWindowWidth = 470;
constexpr int kWindowHeight = 780;
constexpr double kBaseDpi = 96.0;

#if defined(TARVO_DEV_BUILD)
// Test hook of development builds, off unless the variable is "1": after the first frame the
// host sends the tray's "requestToggleConnection" once, as a tray click would, so tests can
// drive the tray channel without a tray.
constexpr const char* kToggleAfterFirstFrameVariable = "TARVO_TEST_TOGGLE_AFTER_FIRST_FRAME";
#endif

}  // namespace

EngineProject EngineProject::besideProgram(std::vector<std::string> arguments) {
    const QDir data(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data")));
    return {data.filePath(QStringLiteral("assets")), data.filePath(QStringLiteral("icudtl.dat")),
            data.filePath(QStringLiteral("app.so")), std::move(arguments)};
}

HostWindow::HostWindow(EngineProject project) : _project(std::move(project)) {}

HostWindow::~HostWindow() {
    _releaseContent();
}

bool HostWindow::create() {
    _releaseContent();

    TarvoEngineRef engine = engine::createEngine({_project.assetsPath.toStdString(), _project.icuDataPath.toStdString(),
                                                  _project.appLibraryPath.toStdString(), {}, _project.arguments});
    if (engine == nullptr) {
        return false;
    }
    const double scale = TarvoGetDpiForMonitor(nullptr) / kBaseDpi;
    _controller.reset(TarvoViewControllerCreate(static_cast<int>(kWindowWidth * scale),
                                                static_cast<int>(kWindowHeight * scale), engine));
    if (!_controller || TarvoViewControllerGetView(_controller.get()) == nullptr) {
        return false;
    }
    engine = TarvoViewControllerGetEngine(_controller.get());
    _window = engine::quickWindow(TarvoViewControllerGetView(_controller.get()));
    _window->setTitle(QStringLiteral("Tarvo"));
    _window->setPosition(kWindowX, kWindowY);
    _window->installEventFilter(this);

    plugins::registerHostPlugins(engine);

    _messenger = std::make_unique<engine::CApiMessenger>(TarvoEngineGetMessenger(engine));
    _tray = std::make_unique<channel::MethodChannel>(*_messenger, kTrayChannelName);
    _trayIcon = std::make_unique<LinuxTray>(
        *_tray, LinuxTray::Hooks{[this] { restore(); },
                                 [this] {
                                     if (_window != nullptr) {
                                         _window->hide();
                                     }
                                 },
                                 [] { QCoreApplication::quit(); }});
    _tray->setMethodCallHandler(
        [this](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            _trayIcon->dispatch(call, *reply);
        });

    _services = std::make_unique<LinuxNetworkServices>();
    _networkServices = std::make_unique<channel::MethodChannel>(*_messenger, kNetworkServicesChannelName);
    _networkServices->setMethodCallHandler(
        [this](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            DispatchNetworkServicesCall(_services.get(), call, reply);
        });
    // Without the kernel's notifications readiness waits still poll.
    _networkChanges = std::make_unique<NetworkChangeMonitor>([this] {
        _networkServices->invokeMethod(kNetworkChangedMethod);
        _services->recheck();
    });
    _networkChanges->start();
    // The session ends (log-off) while the application may still be connected.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [] { restoreProxyFromRecovery(); });

    TarvoEngineSetNextFrameCallback(engine, &HostWindow::_onFirstFrame, this);
    TarvoViewControllerForceRedraw(_controller.get());
    return true;
}

void HostWindow::restore() {
    if (!_firstFrameShown) {
        return;
    }
    _window->showNormal();
    _window->raise();
    _window->requestActivate();
}

void HostWindow::setTrayIconShown(std::function<bool()> shown) {
    _trayIconShown = std::move(shown);
}

bool HostWindow::_trayIconIsShown() const {
    return _trayIconShown && _trayIconShown();
}

void HostWindow::_onFirstFrame(void* self) {
    auto& window = *static_cast<HostWindow*>(self);
    window._firstFrameShown = true;
    window._window->show();
#if defined(TARVO_DEV_BUILD)
    if (qEnvironmentVariable(kToggleAfterFirstFrameVariable) == QLatin1String("1")) {
        window._tray->invokeMethod("requestToggleConnection");
    }
#endif
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Close) {
        // Without the host's own icon nothing could bring a hidden window back, so closing it
        // ends the host.
        if (!_trayIconIsShown()) {
            QCoreApplication::quit();
            return false;
        }
        event->ignore();
        _window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Runs before the content is built and when the window goes, so the proxy settings that an
// ended or crashed run left in the recovery snapshot are restored before the application runs.
void HostWindow::_releaseContent() {
    restoreProxyFromRecovery();
    _networkChanges.reset();
    _networkServices.reset();
    _services.reset();
    _trayIcon.reset();
    _tray.reset();
    _messenger.reset();
    if (_window != nullptr) {
        _window->removeEventFilter(this);
        _window = nullptr;
    }
    _controller.reset();
    _firstFrameShown = false;
}

}  // namespace tarvo::host
