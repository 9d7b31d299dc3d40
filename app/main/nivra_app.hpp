#pragma once

#include "ui/app_shell_inputs.hpp"
#include "main/app_version_scope.hpp"
#include "main/navigator_shell_pages.hpp"
#include "main/screens/frame/compact_layout.hpp"
#include "main/shell/app_shell_services.hpp"
#include "main/window_update_views.hpp"

#include "services/control/control_api_client.hpp"
#include "services/diagnostics/diagnostics_runtime.hpp"
#include "platforms/secure_store/secure_store.hpp"
#include "base/time/clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_notice.hpp"
#include "ui/language_scope.hpp"
#include "ui/modal_presenter.hpp"
#include "ui/page_navigator.hpp"
#include "ui/url_launcher_client.hpp"

#include "tarvo/channel/messenger.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

namespace tarvo::app {

class AppShell;
class ShellScreens;

// The root view's controller: it owns the interface language, the version scope and the notices
// that every page sees, creates the control client of the sign-in gate, and hands the gate the
// builder of the application shell. It lives as long as the program.
class NivraApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(tarvo::ui::LanguageScope *languageScope READ languageScope CONSTANT)
    Q_PROPERTY(tarvo::app::AppVersionScope *versionScope READ versionScope CONSTANT)
    Q_PROPERTY(tarvo::ui::AppNoticeHost *notices READ notices CONSTANT)
    Q_PROPERTY(QObject *gate READ gate CONSTANT)
    Q_PROPERTY(tarvo::ui::PageNavigator *navigator READ navigator CONSTANT)
    Q_PROPERTY(tarvo::ui::ModalPresenter *modals READ modals CONSTANT)
    // The main window's frame over the shell, shown under the sign-in gate's screens.
    Q_PROPERTY(tarvo::app::CompactLayout *frame READ frame CONSTANT)
    // The update prompt and download overlay above every page and sheet.
    Q_PROPERTY(tarvo::app::WindowUpdateViews *updateViews READ updateViews CONSTANT)

public:
    struct Inputs {
        QString version;
        std::int64_t buildNumber = 0;
        std::shared_ptr<platforms::DiagnosticsRuntime> runtime;
        // The language of this run in place of the stored one (development runs only); never stored.
        std::optional<ui::AppLanguage> runLanguage;
    };

    // What the root view builds on; the defaults are the product's own.
    struct Services {
        Clock *clock = nullptr;
        // The control server's base URL (a build setting).
        QString controlBaseUrl;
        // Creates the plain control client for a base URL (no diagnostics hooks).
        std::function<std::shared_ptr<control::ControlApiClient>(const QString &baseUrl)> createControlClient;
        // Makes what the shell runs on, over the root view's notices; lifecycle sources become
        // children of `owner`.
        std::function<AppShellServices(ui::AppNoticeHost &notices, QObject *owner)> shellServices;

        // The product's own: the shell's connection, tray and secure store over the host's messenger.
        // The engine's asset folder (pictures the pages load from files).
        QString assetFolder;
        // Opens links with the system's handler (the support chat's messenger button, the payment
        // checkout, the official website); none: links do not open.
        std::shared_ptr<ui::UrlLauncherClient> urlLauncher;
        // Queues work after the window's next frame; none: the shell's work after a frame runs on
        // a later turn of the event loop, and the uploads start at once.
        std::function<void(std::function<void()>)> afterNextFrame;

        [[nodiscard]] static Services standard(Clock &clock, channel::BinaryMessenger &messenger, QString assetFolder,
                                               std::function<void(std::function<void()>)> afterNextFrame);
    };

    NivraApp(Inputs inputs, Services services, QObject *parent = nullptr);
    ~NivraApp() override;

    [[nodiscard]] QString title() const { return QStringLiteral("Tarvo"); }
    [[nodiscard]] QString fontFamily() const { return QStringLiteral("Segoe UI"); }
    [[nodiscard]] ui::LanguageScope *languageScope() const { return _language; }
    [[nodiscard]] AppVersionScope *versionScope() const { return _versionScope; }
    [[nodiscard]] ui::AppNoticeHost *notices() const { return _notices; }
    [[nodiscard]] QObject *gate() const { return _gate; }
    // The pages pushed over the window, and the modal sheets and dialogs above them.
    [[nodiscard]] ui::PageNavigator *navigator() const { return _navigator; }
    [[nodiscard]] ui::ModalPresenter *modals() const { return _modals; }
    [[nodiscard]] CompactLayout *frame() const;
    [[nodiscard]] WindowUpdateViews *updateViews() const { return _updateViews.get(); }

    [[nodiscard]] ui::AppLanguage language() const { return _language->language(); }
    // The control client of the sign-in gate, created on first use.
    [[nodiscard]] std::shared_ptr<control::ControlApiClient> controlClient();

private:
    void _startUploads();
    [[nodiscard]] QObject *_buildShell(std::optional<control::ControlSession> session, ShowAuth showAuth, bool gateIdle,
                                       QObject *parent);

    Inputs _inputs;
    Services _services;
    ui::LanguageScope *_language;
    AppVersionScope *_versionScope;
    ui::AppNoticeHost *_notices;
    ui::PageNavigator *_navigator;
    ui::ModalPresenter *_modals;
    // Shared with the shell's update flow, which may outlive a closing window by a turn.
    std::shared_ptr<WindowUpdateViews> _updateViews;
    // What the shell runs on; the gate keeps its records in the same store and follows the same
    // lifecycle.
    AppShellServices _shellServices;
    // The pages the shell pushes, in the window's services.
    std::shared_ptr<NavigatorShellPages> _pages;
    std::shared_ptr<control::ControlApiClient> _controlClient;
    QPointer<AppShell> _shell;
    QPointer<ShellScreens> _screens;
    QObject *_gate = nullptr;
};

} // namespace tarvo::app
