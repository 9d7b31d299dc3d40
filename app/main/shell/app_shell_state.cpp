/*
 * Works out the selected card and the home banner from the stored fields on each call, so neither
 * can go stale when the node list or the inbox is replaced.
 */
#include "main/shell/app_shell_state.hpp"

#include <algorithm>

namespace tarvo::app {

std::optional<node::NodeInfo> AppShellState::_selectedNode() const {
    const auto position = _selectedPosition();
    return position ? std::optional(_nodes[*position]) : std::nullopt;
}

std::optional<std::size_t> AppShellState::_selectedPosition() const {
    if (_nodes.empty()) {
        return std::nullopt;
    }
    // With three cards, index 2 gives position 2, while -1 and 3 both fall back to position 0.
    const bool inside = _selectedIndex >= 0 && _selectedIndex < static_cast<int>(_nodes.size());
    return inside ? static_cast<std::size_t>(_selectedIndex) : 0;
}

std::optional<control::ControlNotification> AppShellState::_homeNotification() const {
    const auto &messages = _notificationInbox.messages;
    // The first match in inbox order wins; a message that has a read time is passed over even if
    // it is marked for the banner.
    const auto found = std::find_if(messages.begin(), messages.end(), [](const control::ControlNotification &message) {
        return message.showBanner && !message.readAt;
    });
    return found == messages.end() ? std::nullopt : std::optional(*found);
}

} // namespace tarvo::app
