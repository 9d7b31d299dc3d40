/*
 * Assembles the objects behind the root view: the window's shared services first, then the shell's
 * services, then the pages that draw on both, and last the sign-in gate. The gate is given
 * _buildShell as its builder, and each call there either makes the shell with its screens or
 * passes fresh inputs to the existing one. Gate and shell share one lazily created control client,
 * while diagnostics uploads get a separate one. The parts hold plain pointers to the same
 * language, navigator, modals and notices, so the order of construction matters.
 */
#include "main/nivra_app.hpp"

#include "main/account_screen_pages.hpp"
#include "main/device_recovery_pages.hpp"
#include "main/navigator_shell_pages.hpp"
#include "main/shell/app_shell.hpp"
#include "main/shell/shell_screens.hpp"
#include "main/shell/platform_shell_services.hpp"

#include "features/control/control_gate.hpp"

#include "services/control/official_control_server.hpp"
#include "platforms/update/client_update_platform_info.hpp"

#include <QTimeZone>

#include <utility>

namespace tarvo::app {
namespace {

// The device page, wherever it is opened, in the window's services.
DeviceManagementPageServices devicePageServices(ui::ModalPresenter *modals, ui::AppNoticeHost *notices,
                                                const ui::LanguageScope *language, QString assetFolder) {
    // The time zone is read on each call, so the recovery pages and the account pages each get the
    // zone that was current when their own services were put together.
    return {.modals = modals,
            .notices = notices,
            .language = language,
            .zone = QTimeZone::systemTimeZone(),
            .assetFolder = std::move(assetFolder)};
}

} // namespace

// The clock is kept as a plain pointer and must outlive the app built from these services.
NivraApp::Services NivraApp::Services::standard(Clock &clock, channel::BinaryMessenger &messenger, QString assetFolder,
                                                std::function<void(std::function<void()>)> afterNextFrame) {
    return {
        .clock = &clock,
        .controlBaseUrl = control::officialControlBaseUrl(),
        .createControlClient = [](const QString &baseUrl) { return control::ControlApiClient::fromString(baseUrl); },
        .shellServices =
            [platform = ShellPlatform::over(messenger)](ui::AppNoticeHost &notices, QObject *owner) {
                // The platform object is made once, when the lambda is created, and kept in its
                // capture; each call only builds services on top of it for the given notices and
                // owner.
                return platformShellServices(platform, notices, owner);
            },
        .assetFolder = std::move(assetFolder),
        .urlLauncher = std::make_shared<ui::UrlLauncherClient>(messenger),
        .afterNextFrame = std::move(afterNextFrame),
    };
}

// Members initialise in the order the header declares them, and the later ones read the earlier:
// _shellServices needs _notices, and _pages needs the navigator, the modals and the random source
// and lifecycle of _shellServices. Reordering the declarations would hand out pointers that are
// not set yet.
NivraApp::NivraApp(Inputs inputs, Services services, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)), _services(std::move(services)),
      _language(new ui::LanguageScope(_inputs.runLanguage.value_or(ui::kDefaultAppLanguage), this)),
      _versionScope(new AppVersionScope(_inputs.version,
                                        platforms::ClientUpdatePlatformInfo::current().supportsUpdates(), this)),
      _notices(new ui::AppNoticeHost(*_services.clock, this)), _navigator(new ui::PageNavigator(this)),
      _modals(new ui::ModalPresenter(this)), _updateViews(std::make_shared<WindowUpdateViews>()),
      _shellServices(_services.shellServices(*_notices, this)),
      _pages(std::make_shared<NavigatorShellPages>(NavigatorShellPages::Services{
          .language = _language,
          .navigator = _navigator,
          .modals = _modals,
          .notices = _notices,
          .clock = _services.clock,
          .random = _shellServices.random,
          .lifecycle = _shellServices.lifecycle,
          .launcher = _services.urlLauncher.get(),
          .supportsUpdates = platforms::ClientUpdatePlatformInfo::current().supportsUpdates(),
      })) {
    // These fields are filled in here because _pages is itself built from _shellServices and
    // cannot be part of it sooner. They must be set before the gate exists, since _buildShell
    // passes _shellServices on to the shell.
    _shellServices.runLanguage = _inputs.runLanguage;
    _shellServices.pages = _pages;
    _shellServices.updateViews = _updateViews;
    if (_services.afterNextFrame) {
        _shellServices.afterNextFrame = _services.afterNextFrame;
        // The first frame shows nothing of them.
        _services.afterNextFrame([self = QPointer<NivraApp>(this)] {
            // The callback may run after this object is gone, so it holds a QPointer and does
            // nothing once that is null.
            if (self) {
                self->_startUploads();
            }
        });
    } else {
        _startUploads();
    }
    // Made last, because its builder uses nearly every member above. It takes the same secure
    // store and lifecycle that the shell receives.
    _gate = new control::ControlGate(
        {
            .client = controlClient(),
            .diagnosticLog = _inputs.runtime ? &_inputs.runtime->log() : nullptr,
            .builder =
                [this](std::optional<control::ControlSession> session, ShowAuth showAuth, bool gateIdle,
                       QObject *owner) { return _buildShell(std::move(session), std::move(showAuth), gateIdle, owner); },
        },
        {
            .store = _shellServices.secureStore,
            .system = std::make_shared<platforms::QtSystemInfo>(),
            .clock = _services.clock,
            .lifecycle = _shellServices.lifecycle,
            .language = _language,
            .recoveryPages =
                deviceRecoveryPages(devicePageServices(_modals, _notices, _language, _services.assetFolder)),
        },
        this);
}

NivraApp::~NivraApp() {
    // The body of the destructor runs before the members are released and before QObject deletes
    // the children, so the runtime is disposed while the gate and the shell still exist.
    if (_inputs.runtime) {
        _inputs.runtime->dispose();
    }
}

// Null until _buildShell has run for the first time, and null again if the screens are destroyed,
// because _screens is a QPointer.
CompactLayout *NivraApp::frame() const { return _screens ? _screens->frame() : nullptr; }

std::shared_ptr<control::ControlApiClient> NivraApp::controlClient() {
    if (!_controlClient) {
        // With a diagnostics runtime the client comes from the runtime; without one, the plain
        // factory makes it from the base URL. The result is kept, so the gate and every set of
        // shell inputs refer to the same client.
        _controlClient = _inputs.runtime ? _inputs.runtime->createControlApiClient()
                                         : _services.createControlClient(_services.controlBaseUrl);
    }
    return _controlClient;
}

void NivraApp::_startUploads() {
    // Queued diagnostics go up while nobody is signed in, through a client of their own.
    if (_inputs.runtime) {
        // The factory is called directly, because controlClient() would return the client that the
        // gate and the shell share.
        _inputs.runtime->startUploads(_inputs.buildNumber, _inputs.version,
                                      _services.createControlClient(_services.controlBaseUrl));
    }
}

QObject *NivraApp::_buildShell(std::optional<control::ControlSession> session, ShowAuth showAuth, bool gateIdle,
                                QObject *parent) {
    // Gathered afresh on each call, since the session, the sign-in callback and the idle flag
    // belong to that call, while the version, the runtime and the client stay the same.
    AppShellInputs inputs{
        .onLanguageChanged = [this](ui::AppLanguage language) { _language->setLanguage(language); },
        .version = _inputs.version,
        .buildNumber = _inputs.buildNumber,
        .runtime = _inputs.runtime,
        .controlClient = controlClient(),
        .controlBaseUrl = _services.controlBaseUrl,
        .session = std::move(session),
        .showAuth = std::move(showAuth),
        .gateIdle = gateIdle,
    };
    // The shell is made once; every later rebuild of the gate hands the same shell new inputs.
    if (_shell) {
        // The parent argument is not used on this path: the shell keeps the owner it was first
        // made with.
        _shell->setInputs(std::move(inputs));
    } else {
        // _shell is a QPointer, so if its owner deletes the shell, the next call comes here again
        // and builds a new shell and new screens. The shell has to come first, because the screens
        // take a reference to it.
        _shell = new AppShell(std::move(inputs), _shellServices, parent);
        _screens = new ShellScreens(
            *_shell,
            {.frame = {.language = _language, .version = _versionScope, .navigator = _navigator, .modals = _modals},
             .settings = {.language = _language,
                          .version = _versionScope,
                          .navigator = _navigator,
                          .modals = _modals,
                          .notices = _notices,
                          .launcher = _services.urlLauncher.get(),
                          .clock = _services.clock,
                          .lifecycle = _shellServices.lifecycle,
                          .afterNextFrame = _shellServices.afterNextFrame,
                          .pages = accountScreenPages(
                              devicePageServices(_modals, _notices, _language, _services.assetFolder),
                              _pages->paymentServices())}},
            _shell);
    }
    return _shell;
}

} // namespace tarvo::app
