/*
 * Exposes the shell's latest inputs to the frame's view and sends section changes, the bell and
 * the back action outwards. The selected section changes only when the shell answers with new
 * inputs through setInputs.
 */
#include "main/screens/frame/compact_layout.hpp"

#include "features/notifications/notification_text.hpp"

#include "base/async/spawn.hpp"

namespace tarvo::app {

CompactLayout::CompactLayout(Services services, QObject *parent)
    : ui::ScreenController(services.language, parent), _services(services) {
    if (_services.version != nullptr) {
        connect(_services.version, &AppVersionScope::changed, this, &CompactLayout::changed);
    }
}

void CompactLayout::setInputs(CompactLayoutInputs inputs) {
    _inputs = std::move(inputs);
    emit changed();
}

QString CompactLayout::bellTooltip() const { return notificationText(_inputs.languageName, QStringLiteral("messages")); }

void CompactLayout::openNotifications() {
    if (_inputs.onOpenNotifications) {
        async::invokeReportingErrors(_inputs.onOpenNotifications);
    }
}

void CompactLayout::back() {
    // Each pop reports whether it closed something, so one back action undoes one layer at most.
    if (_services.modals != nullptr && _services.modals->pop()) {
        return;
    }
    if (_services.navigator != nullptr && _services.navigator->pop()) {
        return;
    }
    _select(AppSection::home);
}

void CompactLayout::_select(AppSection section) {
    // Choosing the section already shown is ignored, which also makes back do nothing on the home
    // section.
    if (section != _inputs.section && _inputs.onSectionChanged) {
        async::invokeReportingErrors([this, section] { _inputs.onSectionChanged(section); });
    }
}

} // namespace tarvo::app
