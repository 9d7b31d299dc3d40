#pragma once

#include "main/screens/frame/compact_layout.hpp"
#include "main/screens/home/home_page.hpp"
#include "main/screens/settings/settings_page.hpp"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

namespace tarvo::app {

class AppShell;

// The main window's controllers over the shell: the frame, the home screen and, while the account
// section is shown, the account screen, handed the shell's fresh inputs after every change. The
// account screen is made when its section is shown and discarded when it is left, so each visit
// starts afresh.
class ShellScreens : public QObject {
    Q_OBJECT

public:
    struct Services {
        CompactLayout::Services frame;
        // What the account screen is made with.
        SettingsPage::Services settings;
    };

    // Lives no longer than `shell`: make it the shell's child. The home screen opens its route
    // picker in the frame's modal presenter.
    ShellScreens(AppShell &shell, Services services, QObject *parent = nullptr);

    [[nodiscard]] CompactLayout *frame() const { return _frame; }
    [[nodiscard]] HomePage *home() const { return _home; }
    // The account screen; none outside the account section.
    [[nodiscard]] SettingsPage *settings() const { return _settings; }
    // Shows the account section and runs the account screen's own update check (the notification
    // action "update"); ends when the check has.
    [[nodiscard]] QCoro::Task<void> checkForUpdateOnAccountScreen();

private:
    void _refresh();
    [[nodiscard]] SettingsPageInputs _settingsInputs();

    AppShell &_shell;
    SettingsPage::Services _settingsServices;
    CompactLayout *_frame;
    HomePage *_home;
    QPointer<SettingsPage> _settings;
    // The account and the update handed to the account screen: a new object only for a new value.
    std::shared_ptr<const control::ControlUser> _user;
    std::shared_ptr<const update::ClientUpdateCheckResult> _availableUpdate;
};

} // namespace tarvo::app
