#pragma once

#include "screens/frame/compact_layout.hpp"
#include "screens/home/home_page.hpp"

#include <QObject>

namespace tarvo::app {

class AppShell;

// The main window's controllers over the shell: the frame and the home screen, handed the shell's
// fresh inputs after every change. The home section shows the home screen in the frame; the
// account section has no screen yet and leaves the frame's content empty.
class ShellScreens : public QObject {
    Q_OBJECT

public:
    // Lives no longer than `shell`: make it the shell's child. The home screen opens its route
    // picker in the frame's modal presenter.
    ShellScreens(AppShell &shell, CompactLayout::Services services, QObject *parent = nullptr);

    [[nodiscard]] CompactLayout *frame() const { return _frame; }
    [[nodiscard]] HomePage *home() const { return _home; }
    // Shows the account section and runs the account screen's own update check (the notification
    // action "update"); nothing to run while the section has no screen.
    void checkForUpdateOnAccountScreen();

private:
    void _refresh();

    AppShell &_shell;
    CompactLayout *_frame;
    HomePage *_home;
};

} // namespace tarvo::app
