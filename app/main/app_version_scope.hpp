#pragma once

#include <QObject>
#include <QString>

namespace tarvo::app {

// The installed version and whether this platform updates from within the client, as every page
// sees them. Pages and controllers read them through `of` and `supportsUpdatesOf`, which answer
// fixed values when there is no scope (a view shown outside the root view).
class AppVersionScope : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(bool supportsUpdates READ supportsUpdates NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)

public:
    static inline const QString kVersionWithoutScope = QStringLiteral("1.0.2");

    AppVersionScope(QString version, bool supportsUpdates, QObject *parent = nullptr);

    [[nodiscard]] const QString &version() const noexcept { return _version; }
    [[nodiscard]] bool supportsUpdates() const noexcept { return _supportsUpdates; }
    // The text of the version label: "v" and the version.
    [[nodiscard]] QString label() const { return labelOf(this); }
    // Notifies only when a value differs from the one before.
    void update(QString version, bool supportsUpdates);

    [[nodiscard]] static QString of(const AppVersionScope *scope);
    [[nodiscard]] static bool supportsUpdatesOf(const AppVersionScope *scope);
    [[nodiscard]] static QString labelOf(const AppVersionScope *scope);

signals:
    void changed();

private:
    QString _version;
    bool _supportsUpdates;
};

} // namespace tarvo::app
