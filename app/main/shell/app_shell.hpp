#pragma once

#include "ui/app_shell_inputs.hpp"
#include "main/shell/app_shell_services.hpp"
#include "main/shell/shell_sections.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarvo::app {

class ShellContext;
struct AppShellState;

// The application shell: the one owner of the connection, the node list, the control session and
// the tray for as long as the program runs. The gate builds it once and hands it each new session
// through setInputs. Views read its values; its getters never fail and its actions check what a
// view hands them.
class AppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString connectionState READ connectionState NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString toggleText READ toggleText NOTIFY changed)
    Q_PROPERTY(QString nodesTitle READ nodesTitle NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString selectedNodeName READ selectedNodeName NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(QStringList nodeNames READ nodeNames NOTIFY changed)
    Q_PROPERTY(int nodeCount READ nodeCount NOTIFY changed)
    Q_PROPERTY(int notificationUnreadCount READ notificationUnreadCount NOTIFY changed)
    Q_PROPERTY(int supportUnreadCount READ supportUnreadCount NOTIFY changed)
    Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)

public:
    using Services = AppShellServices;

    AppShell(AppShellInputs inputs, Services services, QObject *parent = nullptr);
    ~AppShell() override;

    // The gate's rebuild: the same shell with the gate's current session, prompt and idle flag.
    void setInputs(AppShellInputs inputs);

    [[nodiscard]] QString connectionState() const noexcept;
    // The state in the shell's language, the Connect button's label and the node chooser's title.
    [[nodiscard]] QString statusText() const noexcept;
    [[nodiscard]] QString toggleText() const noexcept;
    [[nodiscard]] QString nodesTitle() const noexcept;
    [[nodiscard]] bool signedIn() const noexcept;
    [[nodiscard]] QString userName() const noexcept;
    [[nodiscard]] QString selectedNodeName() const noexcept;
    [[nodiscard]] int selectedIndex() const noexcept;
    [[nodiscard]] QStringList nodeNames() const noexcept;
    [[nodiscard]] int nodeCount() const noexcept;
    [[nodiscard]] int notificationUnreadCount() const noexcept;
    [[nodiscard]] int supportUnreadCount() const noexcept;
    [[nodiscard]] QString languageName() const noexcept;
    [[nodiscard]] bool loading() const noexcept;

    // The Connect button and the tray's toggle.
    Q_INVOKABLE void toggleConnection() noexcept;
    // Selects the card at `index`; any other index does nothing.
    Q_INVOKABLE void chooseNode(int index) noexcept;

    // What the screens receive.
    [[nodiscard]] HomePageInputs homePageInputs() const;
    [[nodiscard]] SettingsPageInputs settingsPageInputs() const;
    [[nodiscard]] CompactLayoutInputs compactLayoutInputs() const;

    // The shell's flows and state, for the views of later screens and for tests.
    [[nodiscard]] ShellContext &context() noexcept { return *_context; }
    [[nodiscard]] const AppShellState &state() const noexcept;

signals:
    void changed();

private:
    std::unique_ptr<ShellContext> _context;
    ShellSections _sections;
};

} // namespace tarvo::app
