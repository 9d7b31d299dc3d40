#pragma once

#include "main/screens/frame/compact_layout_inputs.hpp"
#include "main/screens/home/home_page_inputs.hpp"
#include "main/screens/settings/settings_page_inputs.hpp"

#include <QObject>
#include <QPointer>

namespace tarvo::app {

class ShellContext;

// The two sections of the main window and what each screen receives: the shell's values and its
// actions, built anew from the state after every change. Actions that arrive after the shell's
// end do nothing.
class ShellSections {
public:
    explicit ShellSections(ShellContext &shell) : _shell(shell) {}

    [[nodiscard]] HomePageInputs homePageInputs() const;
    [[nodiscard]] SettingsPageInputs settingsPageInputs() const;
    // The frame around the section's content (the home or account screen's controller).
    [[nodiscard]] CompactLayoutInputs compactLayoutInputs(QPointer<QObject> content) const;

    void setSection(AppSection section) const;

private:
    [[nodiscard]] bool _supportReachable() const;
    [[nodiscard]] std::int64_t _supportUnreadCount() const;

    ShellContext &_shell;
};

} // namespace tarvo::app
