/*
 * Turns the shared shell state into values a view can bind to, and button presses into background
 * tasks of the connection flow. The getters read the context's state at the moment of the call and
 * keep no copy, so a single changed signal is enough to refresh them. The constructor activates
 * the lifecycle and the destructor disposes it; in between, setInputs hands over new inputs
 * without rebuilding the context.
 */
#include "main/shell/app_shell.hpp"

#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"

namespace tarvo::app {

// The context must be declared before the sections, which are built from it. The lambda is the
// context's way to raise changed(). The lifecycle starts in the body, when both members exist.
AppShell::AppShell(AppShellInputs inputs, Services services, QObject *parent)
    : QObject(parent),
      _context(std::make_unique<ShellContext>(std::move(inputs), std::move(services), [this] { emit changed(); })),
      _sections(*_context) {
    _context->lifecycle.activate();
}

// Disposal runs while the context and the sections are still whole; the members are destroyed only
// after this body.
AppShell::~AppShell() { _context->lifecycle.dispose(); }

void AppShell::setInputs(AppShellInputs inputs) { _context->lifecycle.handOver(std::move(inputs)); }

const AppShellState &AppShell::state() const noexcept { return _context->state; }

QString AppShell::connectionState() const noexcept {
    return connection::connectionStateName(_context->state._connectionState);
}

QString AppShell::statusText() const noexcept { return _context->text(connectionState()); }

QString AppShell::toggleText() const noexcept {
    // Every state but disconnected gives the disconnect label, so it already appears while a
    // connection is being made.
    const bool idle = _context->state._connectionState == connection::ConnectionState::disconnected;
    return _context->text(idle ? QStringLiteral("connect") : QStringLiteral("disconnect"));
}

QString AppShell::nodesTitle() const noexcept { return _context->text(QStringLiteral("nodes")); }

bool AppShell::signedIn() const noexcept { return _context->signedIn(); }

QString AppShell::userName() const noexcept {
    return _context->inputs.session ? _context->inputs.session->user.username : QString();
}

QString AppShell::selectedNodeName() const noexcept {
    const auto selected = _context->state._selectedNode();
    return selected ? selected->name : QString();
}

int AppShell::selectedIndex() const noexcept {
    // The index of the card that _selectedNode shows: the first one when the index lies outside.
    const auto &state = _context->state;
    // With no cards the answer is -1. With three cards an index of 5 or -2 gives 0.
    if (state._nodes.empty()) {
        return -1;
    }
    return state._selectedIndex >= 0 && state._selectedIndex < static_cast<int>(state._nodes.size())
               ? state._selectedIndex
               : 0;
}

QStringList AppShell::nodeNames() const noexcept {
    QStringList names;
    for (const auto &card : _context->state._nodes) {
        names.append(card.name);
    }
    return names;
}

int AppShell::nodeCount() const noexcept { return static_cast<int>(_context->state._nodes.size()); }

int AppShell::notificationUnreadCount() const noexcept {
    // Clamped before narrowing to int: a count of -2 gives 0 and one above INT_MAX gives INT_MAX.
    return static_cast<int>(std::clamp<std::int64_t>(_context->state._notificationInbox.unreadCount, 0, INT_MAX));
}

int AppShell::supportUnreadCount() const noexcept {
    const auto &snapshot = _context->state._supportSnapshot;
    return snapshot ? static_cast<int>(std::clamp<std::int64_t>(snapshot->unreadCount, 0, INT_MAX)) : 0;
}

QString AppShell::languageName() const noexcept { return ui::appLanguageName(_context->state._language); }

bool AppShell::loading() const noexcept { return _context->state._loading; }

void AppShell::toggleConnection() noexcept {
    try {
        // The task runs on after this call returns. The catch takes what is thrown while it is
        // made or spawned, because an exception leaving a noexcept function ends the program.
        async::spawn(_context->connection.pressConnection());
    } catch (...) {
        async::reportUncaughtError(std::current_exception());
    }
}

void AppShell::chooseNode(int index) noexcept {
    try {
        // The index goes on unchecked; selectNode ignores one that is outside the list.
        async::spawn(_context->connection.selectNode(index));
    } catch (...) {
        async::reportUncaughtError(std::current_exception());
    }
}

HomePageInputs AppShell::homePageInputs() const { return _sections.homePageInputs(); }
SettingsPageInputs AppShell::settingsPageInputs() const { return _sections.settingsPageInputs(); }
CompactLayoutInputs AppShell::compactLayoutInputs() const { return _sections.compactLayoutInputs(nullptr); }

} // namespace tarvo::app
