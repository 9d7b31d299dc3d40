#pragma once

#include <QObject>

namespace tarvo::ui {

// Whether the application is resumed (its window is the active one). Controllers that poll or
// refresh on resume observe this source instead of Qt's application state, so tests drive it.
class AppLifecycle : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool resumed READ resumed NOTIFY resumedChanged)

public:
    using QObject::QObject;

    [[nodiscard]] virtual bool resumed() const = 0;

signals:
    void resumedChanged(bool resumed);
};

// A lifecycle that changes only when told: the tests' source, and the one used where the
// application has no window.
class ManualAppLifecycle final : public AppLifecycle {
    Q_OBJECT

public:
    explicit ManualAppLifecycle(bool resumed = false, QObject *parent = nullptr)
        : AppLifecycle(parent), _resumed(resumed) {}

    [[nodiscard]] bool resumed() const override { return _resumed; }
    void setResumed(bool resumed) {
        if (_resumed != resumed) {
            _resumed = resumed;
            emit resumedChanged(resumed);
        }
    }

private:
    bool _resumed;
};

} // namespace tarvo::ui
